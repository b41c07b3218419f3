#pragma once
#include <QWidget>

// Repeat-period dialog.
class TSendDelayForm : public QWidget {
    Q_OBJECT
public:
    explicit TSendDelayForm(QWidget *parent = nullptr);
};

extern TSendDelayForm *SendDelayForm;
