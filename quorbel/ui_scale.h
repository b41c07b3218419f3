#pragma once
// One font rule for every window: the designed pixel sizes hold up to the
// desktops' usual 10 pt font and grow with a larger one.

#include <QApplication>
#include <QFont>
#include <QFontInfo>

#include <algorithm>

// 1 at a desktop font up to the usual 10 pt; the font's size over that
// beyond it. Designed pixel sizes are multiplied by it.
inline double DesktopFontScale()
{
    // 10 pt at 96 dpi, the largest of the desktops' usual fonts.
    constexpr double kUsualPixels = 10.0 * 96.0 / 72.0;
    const QFont font = QApplication::font();
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    return std::max(1.0, pixels / kUsualPixels);
}
