// HSL adjustment: converts every pixel of three parallel planes to hue,
// saturation and lightness, adds the block's shifts, brings each value back
// into range and converts back, in place. The planes are walked as flat runs
// up to the red plane's end pointer; there are no rows.
#include "toneshift.h"

#include "hsl.h"

using toneshift::hsl_to_rgb;
using toneshift::kNoHue;
using toneshift::rgb_to_hsl;

void RGB2HSL(int red, int green, int blue, float* hue, float* saturation, float* lightness) {
    rgb_to_hsl(red, green, blue, hue, saturation, lightness, toneshift::DivideBy255{});
}

void HSL2RGB(uint8_t* red, uint8_t* green, uint8_t* blue, float hue, float saturation, float lightness) {
    hsl_to_rgb(red, green, blue, hue, saturation, lightness);
}

namespace {

// A shift field in 1/255 of the range: divided in double, rounded to single,
// limited to -1..1, so anything beyond +-255 acts as +-255.
float shift_of(int16_t field) {
    const float s = float(field / 255.0);
    return s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s;
}

// Two plain selects, which become min/max instructions rather than branches.
inline float clamp01(float v) {
    v = v < 0.0f ? 0.0f : v;
    return v > 1.0f ? 1.0f : v;
}

}  // namespace

void iHSL0(HslParams* params) {
    const HslParams& p = *params;
    const float hs = shift_of(p.hueShift), ss = shift_of(p.saturationShift), ls = shift_of(p.lightnessShift);

    // Compared as addresses: an end at or below the start is an empty run.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p.redPlane), end = reinterpret_cast<uintptr_t>(p.redPlaneEnd);
    if (end <= begin) return;
    const uintptr_t n = end - begin;

    // The 256 quotients k / 255 once per frame rather than three divisions
    // per pixel; they are the same doubles.
    const toneshift::SampleTable scale;
    uint8_t *const red = p.redPlane, *const green = p.greenPlane, *const blue = p.bluePlane;
    for (uintptr_t i = 0; i < n; ++i) {
        float h, s, l;
        rgb_to_hsl(red[i], green[i], blue[i], &h, &s, &l, scale);
        l = clamp01(l + ls);
        s = clamp01(s + ss);
        // No hue stays no hue. Otherwise h + hs lies in -1..2, so one wrap is
        // enough; the wrap is done in double and rounded back to single, and
        // exactly 0 or 1 is left as it is (both are red).
        if (h != kNoHue) {
            h = h + hs;
            if (h < 0.0f) h = float(double(h) + 1.0);
            else if (h > 1.0f) h = float(double(h) - 1.0);
        }
        hsl_to_rgb(&red[i], &green[i], &blue[i], h, s, l);
    }
}
