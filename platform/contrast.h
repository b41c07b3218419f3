#pragma once
// Designed text colours on the desktop's palette. On a light palette they
// are drawn exactly as designed; on a dark one (text lighter than its
// background) a designed colour that would be hard to read there becomes a
// tint of the same hue that reaches MinimumContrast against the background
// actually painted behind it.

#include <QColor>

namespace platform {

// The contrast ratio that ordinary text needs to be read comfortably.
inline constexpr double MinimumContrast = 4.5;

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
double RelativeLuminance(const QColor &colour);
// (L1 + 0.05) / (L2 + 0.05) with L1 the lighter: 1 to 21.
double ContrastRatio(const QColor &a, const QColor &b);

// A palette is dark when its text is lighter than the background it is
// written on.
bool IsDarkPalette(const QColor &background, const QColor &text);

// colour when it reaches MinimumContrast against background; otherwise the
// nearest lightness of the same hue and saturation that does, looked for
// away from the background first; the best one found when none does.
QColor ReadableTint(const QColor &colour, const QColor &background);

// The colour to draw a designed colour with: designed on a light palette,
// ReadableTint of it against background on a dark one.
QColor DesignedTextColour(const QColor &designed, bool darkPalette, const QColor &background);

} // namespace platform
