#pragma once
#include <QDialog>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

// Milliseconds between two repeated sends; 1000 at start-up, changed only by
// OK in the dialog below, never stored.
extern int RepeatPeriod;

// "Set repeat period": modeless; OK takes a positive value only.
class TSendDelayForm : public QDialog {
    Q_OBJECT
public:
    explicit TSendDelayForm(QWidget *parent = nullptr);

    QLabel *Label1;
    QLineEdit *TimeEdit;
    QLabel *Label2;
    QLabel *NewValueLabel;
    // Below the designed fields: why OK takes nothing, while it would not.
    QLabel *RefusedLabel;
    QPushButton *AcceptBitBtn;
    QPushButton *CancelBitBtn;

    // Value last read from TimeEdit; 0 when it was not a number or the
    // dialog has just been shown.
    std::int32_t NewPeriod = 0;

    void FormShow();
    void TimeEditChange();
    void AcceptBitBtnClick();
    void CancelBitBtnClick();

signals:
    // OK with a positive value, after RepeatPeriod took it: the main window
    // re-arms a running repetition (RearmRepeatTimer).
    void PeriodAccepted(int ms);

protected:
    void showEvent(QShowEvent *event) override;
    // Escape and the close box act as Cancel.
    void reject() override;

private:
    // At every showing, once the dialog has its final size.
    void CentreOnMainWindow();
};

extern TSendDelayForm *SendDelayForm;
