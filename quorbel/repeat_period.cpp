#include "quorbel/repeat_period.h"

#include "quorbel/transmit/send_logic.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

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
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(TimeEdit, &QLineEdit::textChanged, this, &TSendDelayForm::TimeEditChange);
    connect(AcceptBitBtn, &QPushButton::clicked, this, &TSendDelayForm::AcceptBitBtnClick);
    connect(CancelBitBtn, &QPushButton::clicked, this, &TSendDelayForm::CancelBitBtnClick);
}

void TSendDelayForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TSendDelayForm::FormShow()
{
    // Setting an unchanged text raises no change: the label keeps its value.
    TimeEdit->setText(QString::number(RepeatPeriod));
    // OK right after showing does nothing until the user types.
    NewPeriod = 0;
}

void TSendDelayForm::TimeEditChange()
{
    const transmit::PeriodReading reading = transmit::ReadPeriod(TimeEdit->text().toLatin1().toStdString());
    NewPeriod = reading.value;
    NewValueLabel->setText(QString::fromStdString(transmit::PeriodLabelText(reading)));
}

void TSendDelayForm::AcceptBitBtnClick()
{
    if (!transmit::PeriodAcceptable(NewPeriod))
        return;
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
