#include "quorbel/repeat_period.h"

#include "quorbel/transmit/send_logic.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

int RepeatPeriod = transmit::InitialRepeatPeriod;
TSendDelayForm *SendDelayForm = nullptr;

TSendDelayForm::TSendDelayForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Set repeat period"));
    setModal(false);

    Label1 = new QLabel(QStringLiteral("Time in ms :"), this);
    TimeEdit = new QLineEdit(QStringLiteral("0"), this);
    Label2 = new QLabel(QStringLiteral("New value : "), this);
    NewValueLabel = new QLabel(QStringLiteral("0"), this);
    AcceptBitBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    CancelBitBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    AcceptBitBtn->setDefault(true);
    CancelBitBtn->setAutoDefault(false);
    Label1->setBuddy(TimeEdit);

    auto *fields = new QGridLayout;
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(TimeEdit, 0, 1);
    fields->addWidget(Label2, 1, 0);
    fields->addWidget(NewValueLabel, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(AcceptBitBtn);
    buttons->addWidget(CancelBitBtn);
    RefusedLabel = new QLabel(QStringLiteral("Refused: the period must be a whole number of 1 ms or more."), this);
    RefusedLabel->setWordWrap(true);
    RefusedLabel->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(RefusedLabel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Wide enough for its title beside a title bar's buttons.
    layout->addStrut(fontMetrics().horizontalAdvance(windowTitle()) + 140);

    connect(TimeEdit, &QLineEdit::textChanged, this, &TSendDelayForm::TimeEditChange);
    connect(AcceptBitBtn, &QPushButton::clicked, this, &TSendDelayForm::AcceptBitBtnClick);
    connect(CancelBitBtn, &QPushButton::clicked, this, &TSendDelayForm::CancelBitBtnClick);
}

void TSendDelayForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    FormShow();
    // The texts just set may resize the dialog: centre it at its final size.
    layout()->activate();
    CentreOnMainWindow();
}

void TSendDelayForm::CentreOnMainWindow()
{
    // Qt's own placement guesses the frames (10 and 40 pixels when it sees
    // none) and lands off-centre; frames are measured here instead.
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner)
        return;
    const QRect ownerFrame = owner->frameGeometry();
    QSize frame = frameGeometry().size();
    // Before the window system has framed the dialog its frame is unknown:
    // the main window's is the best guess.
    if (frame == size())
        frame += ownerFrame.size() - owner->size();
    QRect target(QPoint(), frame);
    target.moveCenter(ownerFrame.center());
    if (const QScreen *screen = owner->screen()) {
        // Its title bar stays on the screen, whatever the main window does.
        const QRect area = screen->availableGeometry();
        target.moveLeft(std::max(area.left(), std::min(target.left(), area.right() - target.width() + 1)));
        target.moveTop(std::max(area.top(), std::min(target.top(), area.bottom() - target.height() + 1)));
    }
    move(target.topLeft());
}

void TSendDelayForm::FormShow()
{
    // Setting an unchanged text raises no change: the label keeps its value.
    TimeEdit->setText(QString::number(RepeatPeriod));
    // OK right after showing does nothing until the user types.
    NewPeriod = 0;
    RefusedLabel->hide();
}

void TSendDelayForm::TimeEditChange()
{
    const transmit::PeriodReading reading = transmit::ReadPeriod(TimeEdit->text().toLatin1().toStdString());
    NewPeriod = reading.value;
    NewValueLabel->setText(QString::fromStdString(transmit::PeriodLabelText(reading)));
    RefusedLabel->setVisible(!transmit::PeriodAcceptable(NewPeriod));
}

void TSendDelayForm::AcceptBitBtnClick()
{
    if (!transmit::PeriodAcceptable(NewPeriod)) {
        // Refused out loud, unless OK came before anything was typed.
        RefusedLabel->setVisible(TimeEdit->text() != QString::number(RepeatPeriod));
        return;
    }
    RepeatPeriod = NewPeriod;
    emit PeriodAccepted(RepeatPeriod);
    hide();
}

void TSendDelayForm::CancelBitBtnClick()
{
    hide();
}

void TSendDelayForm::reject()
{
    CancelBitBtnClick();
}
