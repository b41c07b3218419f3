#pragma once
// Designed text colours on the desktop's palette. On a light palette they
// are drawn exactly as designed; on a dark one (text lighter than its
// background) a designed colour that would be hard to read there becomes a
// tint of the same hue that reaches MinimumContrast against the background
// actually painted behind it.

#include <QColor>

#include <algorithm>
#include <array>
#include <cmath>

namespace platform {

// The contrast ratio that ordinary text needs to be read comfortably.
inline constexpr double MinimumContrast = 4.5;

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
inline double RelativeLuminance(const QColor &colour);
// (L1 + 0.05) / (L2 + 0.05) with L1 the lighter: 1 to 21.
inline double ContrastRatio(const QColor &a, const QColor &b);

// A palette is dark when its text is lighter than the background it is
// written on.
inline bool IsDarkPalette(const QColor &background, const QColor &text);

// colour when it reaches MinimumContrast against background; otherwise the
// nearest lightness of the same hue and saturation that does, looked for
// away from the background first; the best one found when none does.
inline QColor ReadableTint(const QColor &colour, const QColor &background);

// The colour to draw a designed colour with: designed on a light palette,
// ReadableTint of it against background on a dark one.
inline QColor DesignedTextColour(const QColor &designed, bool darkPalette, const QColor &background);

// Header-only: the table delegate is also compiled into tests that link no
// platform library.

namespace contrast_detail {

inline double Linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

inline QColor WithLightness(const QColor &colour, double lightness)
{
    const QColor hsl = colour.toHsl();
    return QColor::fromHslF(hsl.hslHueF() < 0 ? 0 : hsl.hslHueF(), hsl.hslSaturationF(), float(lightness));
}

// Looks from the colour's own lightness towards `end` (0 or 1) for the first
// lightness that is readable; records the best seen on the way.
inline bool Search(const QColor &colour, const QColor &background, double end, QColor &best, double &bestRatio)
{
    const double start = colour.toHsl().lightnessF();
    const double step = end > start ? 0.005 : -0.005;
    for (double l = start; step > 0 ? l <= end + 1e-9 : l >= end - 1e-9; l += step) {
        // Judged as it will be drawn: eight bits a channel.
        const QColor c = QColor::fromRgb(WithLightness(colour, std::clamp(l, 0.0, 1.0)).rgb());
        const double ratio = ContrastRatio(c, background);
        if (ratio > bestRatio) {
            best = c;
            bestRatio = ratio;
        }
        if (ratio >= MinimumContrast)
            return true;
    }
    return false;
}

inline QColor ComputeTint(const QColor &colour, const QColor &background)
{
    QColor best = colour;
    double bestRatio = ContrastRatio(colour, background);
    if (bestRatio >= MinimumContrast)
        return colour;
    const bool lighterFirst = RelativeLuminance(background) < 0.18;
    const double first = lighterFirst ? 1.0 : 0.0;
    if (Search(colour, background, first, best, bestRatio))
        return best;
    Search(colour, background, 1.0 - first, best, bestRatio);
    return best;
}

} // namespace contrast_detail

inline double RelativeLuminance(const QColor &colour)
{
    const QColor c = colour.toRgb();
    return 0.2126 * contrast_detail::Linear(c.redF()) + 0.7152 * contrast_detail::Linear(c.greenF()) +
           0.0722 * contrast_detail::Linear(c.blueF());
}

inline double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline bool IsDarkPalette(const QColor &background, const QColor &text)
{
    return RelativeLuminance(text) > RelativeLuminance(background);
}

inline QColor ReadableTint(const QColor &colour, const QColor &background)
{
    // Painting asks for the same few pairs again and again.
    struct Entry {
        QRgb colour = 0, background = 0, tint = 0;
        bool used = false;
    };
    static std::array<Entry, 8> cache;
    static std::size_t next = 0;
    const QRgb key = colour.rgb(), bg = background.rgb();
    for (const Entry &e : cache)
        if (e.used && e.colour == key && e.background == bg)
            return QColor::fromRgb(e.tint);
    const QColor tint = contrast_detail::ComputeTint(QColor::fromRgb(key), QColor::fromRgb(bg));
    cache[next] = {key, bg, tint.rgb(), true};
    next = (next + 1) % cache.size();
    return tint;
}

inline QColor DesignedTextColour(const QColor &designed, bool darkPalette, const QColor &background)
{
    return darkPalette ? ReadableTint(designed, background) : designed;
}

} // namespace platform
