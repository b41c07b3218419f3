#pragma once
// The About box: created hidden at start-up, shown without blocking the main
// window, hidden again by "Close"; one instance keeps its contents.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *parent = nullptr);

    // Our own web address, shown by the link label and opened by it.
    static constexpr const char *HomepageUrl = "https://quorbel.example.org";
    static constexpr const char *VersionText = "ver. 2.59";

    QFrame *Panel1;        // dark blue strip
    QLabel *Label2;        // "Quorbel"
    QLabel *VersionLabel;  // "ver. 2.59"
    QFrame *Panel2;        // white strip
    QLabel *Label1;        // "Visit our homepage :"
    QLabel *WWWlinkLabel;  // the web address, opened on click
    QFrame *Bevel1;
    QPushButton *AboutOKBitBtn; // "Close"

    void WWWlinkLabelClick();
    void AboutOKBitBtnClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

extern TAboutForm *AboutForm;
