// RGB <-> HSL conversions of the double-hexcone model in its sextant form,
// with this system's own roundings. Every step below states its precision:
// the result bytes depend on which steps run in double and which are rounded
// to single, so none of the casts may be simplified away. The module is built
// without contraction into fused multiply-adds for the same reason.
//
// Kept inline here so that the per-pixel loop of the effect calls them
// directly rather than through the exported (interposable) symbols.
#pragma once

#include <stdint.h>

namespace toneshift {

// Hue -1 stands for "no hue": black, white, greys and near-greys.
constexpr float kNoHue = -1.0f;

inline void rgbToHsl(int red, int green, int blue, float *hue, float *saturation, float *lightness) {
    // The three channels stay doubles; they are never rounded to single.
    const double r = (red & 255) / 255.0, g = (green & 255) / 255.0, b = (blue & 255) / 255.0;
    *hue = kNoHue;
    *saturation = 0.0f;

    const double max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    double min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    // A spread below a tenth of the range (25 samples or less) is no spread
    // at all: the colour is a grey at the level of its largest channel.
    if (max - min < 0.1) min = max;

    const double sum = min + max;
    const float l = float(sum / 2);
    *lightness = l;
    if (l <= 0.0f) return;

    // The saturation divides the single-rounded spread...
    const float spread = float(max - min);
    *saturation = spread;
    if (spread <= 0.0f) return;
    *saturation = float(l <= 0.5f ? spread / sum : spread / ((2.0 - max) - min));

    // ...but the hue the unrounded difference. The tests run red before
    // green before blue, so equal largest channels take the first of them
    // (red and green both largest is yellow, x = 1). Red comes out as x = 6,
    // hue 1.0, never as 0.
    const double d = max - min;
    double x;
    if (r == max) x = g == min ? 5 + (max - b) / d : 1 - (max - g) / d;
    else if (g == max) x = b == min ? 1 + (max - r) / d : 3 - (max - b) / d;
    else x = r == min ? 3 + (max - g) / d : 5 - (max - r) / d;
    *hue = float(double(float(x)) / 6.0);
}

// value * 255 + 0.5 in double, truncated, clamped to 0..255. The comparisons
// come before the conversion so that no value (NaN included, which becomes 0)
// reaches an out-of-range float-to-integer cast.
inline uint8_t toByte(float value) {
    const double t = double(value) * 255.0 + 0.5;
    if (!(t > 0.0)) return 0;
    if (t >= 255.0) return 255;
    return uint8_t(int(t));
}

inline void hslToRgb(uint8_t *red, uint8_t *green, uint8_t *blue, float hue, float saturation, float lightness) {
    const float l = lightness, s = saturation;
    // The largest channel: in double at or below middle lightness, otherwise
    // in single with every operation rounded.
    const float v = l <= 0.5f ? float(double(l) + double(s) * double(l)) : (l + s) - (l * s);
    if (v <= 0.0f) {
        *red = *green = *blue = 0;
        return;
    }

    // The hue is limited, not wrapped: hue -1 lands at 0 (the start of the
    // red sextant), anything from 1 upwards at 6, which counts as sextant 0.
    // A NaN hue is limited to 0 as well.
    float h6 = float(double(hue) * 6.0);
    if (!(h6 >= 0.0f)) h6 = 0.0f;
    else if (h6 > 6.0f) h6 = 6.0f;
    const int sextant = int(h6);
    const float fraction = h6 - float(sextant);

    const float m = (l + l) - v;
    const float step = (v - m) * fraction;
    const float mid1 = m + step, mid2 = v - step;

    float r, g, b;
    switch (sextant) {
    case 1: r = mid2; g = v; b = m; break;
    case 2: r = m; g = v; b = mid1; break;
    case 3: r = m; g = mid2; b = v; break;
    case 4: r = mid1; g = m; b = v; break;
    case 5: r = v; g = m; b = mid2; break;
    default: r = v; g = mid1; b = m; break;  // 0 and 6
    }
    *red = toByte(r);
    *green = toByte(g);
    *blue = toByte(b);
}

}  // namespace toneshift
