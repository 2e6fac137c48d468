// The two conversions written out plainly, one step at a time, with none of
// the module's shortcuts: each channel divided by 255 per call, max and min
// found on those doubles, the grey tolerance as max - min < 0.1, the hue's
// six cases as a chain of tests, x / 6 divided, the sextants as a switch.
// The inverse is defined for any input: a NaN hue is limited to 0 like any
// hue below it, and a NaN byte value becomes 0.
#pragma once

#include <cmath>
#include <cstdint>

namespace reference {

inline void rgb_to_hsl(int red, int green, int blue, float* hue, float* saturation, float* lightness) {
    const double r = (red & 255) / 255.0, g = (green & 255) / 255.0, b = (blue & 255) / 255.0;
    *hue = -1.0f;
    *saturation = 0.0f;
    double max = r, min = r;
    if (g > max) max = g;
    if (b > max) max = b;
    if (g < min) min = g;
    if (b < min) min = b;
    if (max - min < 0.1) min = max;
    const double sum = min + max;
    const float l = float(sum / 2.0);
    *lightness = l;
    if (l <= 0.0f) return;
    const float spread = float(max - min);
    *saturation = spread;
    if (spread <= 0.0f) return;
    if (l <= 0.5f) *saturation = float(double(spread) / sum);
    else *saturation = float(double(spread) / ((2.0 - max) - min));
    const double d = max - min;
    double x;
    if (r == max && g == min) x = 5.0 + (max - b) / d;
    else if (r == max) x = 1.0 - (max - g) / d;
    else if (g == max && b == min) x = 1.0 + (max - r) / d;
    else if (g == max) x = 3.0 - (max - b) / d;
    else if (r == min) x = 3.0 + (max - g) / d;
    else x = 5.0 - (max - r) / d;
    const float xs = float(x);
    *hue = float(double(xs) / 6.0);
}

inline uint8_t to_byte(float value) {
    const double t = double(value) * 255.0 + 0.5;
    if (std::isnan(t) || t < 0.0) return 0;
    if (t > 255.0) return 255;
    return uint8_t(int(t));
}

inline void hsl_to_rgb(uint8_t* red, uint8_t* green, uint8_t* blue, float hue, float saturation, float lightness) {
    float v;
    if (lightness <= 0.5f) v = float(double(lightness) + double(saturation) * double(lightness));
    else v = (lightness + saturation) - (lightness * saturation);
    if (v <= 0.0f) {
        *red = *green = *blue = 0;
        return;
    }
    float h6 = float(double(hue) * 6.0);
    if (std::isnan(h6) || h6 < 0.0f) h6 = 0.0f;
    else if (h6 > 6.0f) h6 = 6.0f;
    const int sextant = int(h6);
    const float fraction = h6 - float(sextant);
    const float m = (lightness + lightness) - v;
    const float step = (v - m) * fraction;
    const float mid1 = m + step;
    const float mid2 = v - step;
    float r, g, b;
    switch (sextant) {
    case 0:
    case 6:
        r = v;
        g = mid1;
        b = m;
        break;
    case 1:
        r = mid2;
        g = v;
        b = m;
        break;
    case 2:
        r = m;
        g = v;
        b = mid1;
        break;
    case 3:
        r = m;
        g = mid2;
        b = v;
        break;
    case 4:
        r = mid1;
        g = m;
        b = v;
        break;
    default:
        r = v;
        g = m;
        b = mid2;
        break;
    }
    *red = to_byte(r);
    *green = to_byte(g);
    *blue = to_byte(b);
}

}  // namespace reference
