// HSL adjustment: converts every pixel of three parallel planes to hue,
// saturation and lightness, adds the block's shifts, brings each value back
// into range and converts back, in place. The planes are walked as flat runs
// up to the red plane's end pointer; there are no rows.
#include "toneshift.h"

#include "cpu.h"
#include "hsl.h"
#include "hsl_avx2.h"
#include "overlap.h"
#include "shift.h"

void RGB2HSL(int red, int green, int blue, float* hue, float* saturation, float* lightness) {
    toneshift::rgb_to_hsl(red, green, blue, hue, saturation, lightness, toneshift::DivideBy255{});
}

void HSL2RGB(uint8_t* red, uint8_t* green, uint8_t* blue, float hue, float saturation, float lightness) {
    toneshift::hsl_to_rgb(red, green, blue, hue, saturation, lightness);
}

namespace toneshift {
namespace {

// One pixel after another, each read, converted and written before the next
// is read, so runs that share bytes see each other's writes in that order.
void shift_plain(uint8_t* red, uint8_t* green, uint8_t* blue, uintptr_t n, Shifts k) {
    // The 256 quotients k / 255 once per frame rather than three divisions
    // per pixel; they are the same doubles.
    const SampleTable scale;
    for (uintptr_t i = 0; i < n; ++i) {
        float h, s, l;
        rgb_to_hsl(red[i], green[i], blue[i], &h, &s, &l, scale);
        shift_hsl(&h, &s, &l, k);
        hsl_to_rgb(&red[i], &green[i], &blue[i], h, s, l);
    }
}

}  // namespace

void shift_run(const HslParams& p, planefx::Isa isa) {
    const Shifts k = shifts_of(p);

    // Compared as addresses: an end at or below the start is an empty run.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p.redPlane), end = reinterpret_cast<uintptr_t>(p.redPlaneEnd);
    if (end <= begin) return;
    const uintptr_t n = end - begin;

    uint8_t *const red = p.redPlane, *const green = p.greenPlane, *const blue = p.bluePlane;
    uintptr_t done = 0;
#if PLANEFX_HAVE_AVX2
    const planefx::Span runs[3] = {{reinterpret_cast<uintptr_t>(red), n},
                                   {reinterpret_cast<uintptr_t>(green), n},
                                   {reinterpret_cast<uintptr_t>(blue), n}};
    if (isa == planefx::Isa::kAvx2Fma && planefx::destinations_apart(runs, nullptr, 0))
        done = avx2::shift_pixels(red, green, blue, n, k);
#else
    (void)isa;
#endif
    shift_plain(red + done, green + done, blue + done, n - done, k);
}

}  // namespace toneshift

void iHSL0(HslParams* params) { toneshift::shift_run(*params, planefx::best_isa()); }
