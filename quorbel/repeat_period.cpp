#include "quorbel/repeat_period.h"

TSendDelayForm *SendDelayForm = nullptr;

TSendDelayForm::TSendDelayForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Set repeat period"));
}
