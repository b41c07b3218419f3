#pragma once
// What the main window's files share among themselves; not for other users.

#include <QString>

class QTableView;

// Gives a control its designed name.
template <typename W>
W *Named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The table's cells and header in one font, the desktop's, whatever the
// window's own; its rows grow with that font and never go below the
// designed height.
void UseDesktopFontInTable(QTableView *table);
