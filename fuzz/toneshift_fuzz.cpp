// The HSL adjustment under libFuzzer: runs of every length (empty and
// inverted ones too) and shifts of the whole 16-bit range, on planes holding
// exactly the run (between guard pages), sometimes sharing bytes. The plain
// path and the AVX2 path (where the processor has it) run on copies of the
// same bytes and must leave the same bytes behind; an empty or inverted run
// leaves every byte as it was.
//
// Input: flags, the run's length (16 bits), the three shifts (16 bits each),
// where shared runs lie, then the planes' bytes.

#include <cstdint>
#include <string>

#include "check.h"
#include "cpu.h"
#include "guarded.h"
#include "input.h"
#include "shift.h"
#include "toneshift.h"

namespace {

using namespace planefx::fuzz;

enum Flags : uint8_t {
    kFlushStart = 1,  // planes touch the guard page before them
    kShare = 2,       // green and blue lie in red's buffer, a few bytes off
    kInverted = 4,    // the end lies before the start (nothing may be touched)
};

constexpr int kLongestRun = 700;

HslParams in_arena(const HslParams& block, const Layout& layout, const Arena& arena, std::ptrdiff_t end) {
    HslParams p = block;
    p.redPlane = layout.pointer(arena, 0);
    p.greenPlane = layout.pointer(arena, 1);
    p.bluePlane = layout.pointer(arena, 2);
    p.redPlaneEnd = offset_by(p.redPlane, end);
    return p;
}

Arena g_plain, g_lanes, g_before;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    const std::ptrdiff_t n = in.u16() % (kLongestRun + 1);
    HslParams p{};
    p.hueShift = in.i16();
    p.saturationShift = in.i16();
    p.lightnessShift = in.i16();

    // An inverted run: the planes hold n bytes and the end lies below the
    // start by as much.
    const std::ptrdiff_t end = flags & kInverted ? -n : n;
    Layout layout;
    for (int i = 0; i < 3; ++i) layout.plane(0, n);
    if (flags & kShare) {
        layout.share(1, 0, in.pick(-8, 8));
        layout.share(2, 0, in.pick(-8, 8));
    }
    layout.build(g_plain, flags & kFlushStart ? Flush::kStart : Flush::kEnd, in);
    g_lanes.mirror(g_plain);
    g_before.mirror(g_plain);

    const auto block = [&] {
        return std::to_string(end) + " pixels, shifts " + std::to_string(p.hueShift) + " " +
               std::to_string(p.saturationShift) + " " + std::to_string(p.lightnessShift);
    };
    toneshift::shift_run(in_arena(p, layout, g_plain, end), planefx::Isa::kBaseline);
    if (end <= 0) expect_same(g_plain, g_before, "an empty run changed a byte", block);
    if (planefx::cpu_has_avx2_fma()) {
        toneshift::shift_run(in_arena(p, layout, g_lanes, end), planefx::Isa::kAvx2Fma);
        expect_same(g_lanes, g_plain, "the AVX2 path and the plain path differ", block);
    }
    return 0;
}
