// The shifts of the HSL adjustment, between the two conversions of hsl.h:
// the block's three fields become shift values once per call, and every
// pixel's hue, saturation and lightness are shifted and brought back into
// range. Also the module's run over the planes, with the instruction set as
// a parameter so that the tests can run each path.
#pragma once

#include <stdint.h>

#include "cpu.h"
#include "toneshift.h"

namespace toneshift {

struct Shifts {
    float hue, saturation, lightness;
};

// A shift field in 1/255 of the range: divided in double, rounded to single,
// limited to -1..1, so anything beyond +-255 acts as +-255.
inline float shift_of(int16_t field) {
    const float s = float(field / 255.0);
    return s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s;
}

inline Shifts shifts_of(const HslParams& p) {
    return {shift_of(p.hueShift), shift_of(p.saturationShift), shift_of(p.lightnessShift)};
}

// Two plain selects, which become min/max instructions rather than branches.
inline float clamp01(float v) {
    v = v < 0.0f ? 0.0f : v;
    return v > 1.0f ? 1.0f : v;
}

// Lightness and saturation are shifted in single and limited to 0..1. No
// hue stays no hue; otherwise h + hs lies in -1..2, so one wrap is enough.
// The wrap is done in double and rounded back to single; exactly 0 or 1 is
// left as it is (both are red).
inline void shift_hsl(float* hue, float* saturation, float* lightness, Shifts k) {
    *lightness = clamp01(*lightness + k.lightness);
    *saturation = clamp01(*saturation + k.saturation);
    if (*hue != -1.0f) {
        float h = *hue + k.hue;
        if (h < 0.0f) h = float(double(h) + 1.0);
        else if (h > 1.0f) h = float(double(h) - 1.0);
        *hue = h;
    }
}

// The whole effect on the block's run: the AVX2 path where `isa` allows it
// and the three runs share no byte, the plain path otherwise and for the
// pixels after the last full group of lanes. iHSL0 passes the processor's
// best instruction set.
void shift_run(const HslParams& p, planefx::Isa isa);

}  // namespace toneshift
