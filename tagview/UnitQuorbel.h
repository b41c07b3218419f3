#pragma once
// The reader display: opens its port on request and shows bytes 4 to 8 of
// every 11-byte reader frame in decimal and in hexadecimal.

#include "platform/comport.h"
#include "tagview/logic/trame.h"

#include <QWidget>

#include <cstdint>
#include <exception>

class QGroupBox;
class QLabel;
class QPushButton;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The page the link label shows and opens.
    static const char *const kLinkAddress;
    // The program's file name without its extension. No title is set, so
    // this is what error boxes carry: a renamed copy shows its own name.
    static QString ProgramName();

    QGroupBox *GroupBox1;
    QPushButton *Button1;
    QPushButton *Button_ouvrir;
    QGroupBox *GroupBox2;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label_TrameDec;
    QLabel *Label_TrameHex;
    QLabel *LabelLien = nullptr;
    platform::ComPort *ComPort;

    // Reader frames collected across receive events (and across closing and
    // reopening the port: the bytes of an incomplete frame stay).
    tagview::TrameAssembler Trame;

    void Button_ouvrirClick();
    void Button1Click();
    // The port's events: the bytes received, as one receive event.
    void ComPortRxChar();
    void LabelLienClick();
    void LabelLienMouseEnter();
    void LabelLienMouseLeave();
    void FormClose();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void ComPortFailed(const QString &text);
    void ShowError(const char *text);
    template <typename F>
    void Guarded(F &&body);

    // The port's events, taken at once; kept so that its room is reused.
    wire::EventBatch RxEvents;
    bool LinkHovered = false;
};

extern TForm1 *Form1;
