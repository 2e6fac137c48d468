// The polar-to-Cartesian unwrap under libFuzzer: blocks of every size,
// pitch, zoom, offset and wrap (finite, huge, infinite and NaN values alike),
// on planes holding exactly the bytes the block describes (between guard
// pages), sometimes sharing bytes (in place, or overlapping). The plain path,
// the AVX2 path (where the processor has it) and the literal transcription
// of the rules run on copies of the same bytes: the two paths must leave the
// same bytes behind, and so must the transcription where its wrap loops end
// within their cap.
//
// Input: flags, width, height, the pitch's extra bytes, wrap, zoom, the two
// offsets, where shared planes lie, then the planes' bytes.

#include <cstdint>
#include <cstdio>
#include <string>

#include "check.h"
#include "cpu.h"
#include "geometry.h"
#include "guarded.h"
#include "input.h"
#include "ringunwrap.h"
#include "ringunwrap/reference.h"

namespace ringunwrap {
void unwrap(const Polar2CartesianParams& p, planefx::Isa isa);
}

namespace {

using namespace planefx::fuzz;

enum Flags : uint8_t {
    kFlushStart = 1,  // planes touch the guard page before them
    kShare = 2,       // some planes share bytes
    kRaw = 4,         // zoom and offsets as any 32-bit pattern, not small steps
};

enum Plane { kSrcRed, kSrcGreen, kSrcBlue, kDstRed, kDstGreen, kDstBlue };

std::string describe(const Polar2CartesianParams& p) {
    char s[128];
    std::snprintf(s, sizeof s, "%dx%d pitch %d, wrap %d, zoom %a, offsets %a %a", p.width, p.height, p.pitch, p.wrap,
                  p.zoom, p.radiusOffset, p.angleOffset);
    return s;
}

Arena g_module, g_lanes, g_literal;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    Polar2CartesianParams p{};
    read_picture(in, p);
    p.wrap = in.byte() & 1 ? in.byte() | 1 : 0;
    // Mostly in steps of 1/8 from -16 to 16.
    p.zoom = in.number(flags & kRaw, 1.0f / 8);
    p.radiusOffset = in.number(flags & kRaw, 1.0f / 8);
    p.angleOffset = in.number(flags & kRaw, 1.0f / 8);

    Layout layout;
    for (int i = 0; i < 6; ++i) layout.plane(0, plane_bytes(p));
    if (flags & kShare) {
        switch (in.pick(0, 2)) {
        case 0:  // in place
            for (int c = 0; c < 3; ++c) layout.share(kDstRed + c, kSrcRed + c, 0);
            break;
        case 1:  // the destination planes overlap
            layout.share(kDstGreen, kDstRed, in.pick(-3, 3));
            layout.share(kDstBlue, kDstRed, in.pick(-3, 3));
            break;
        default: layout.share(in.pick(1, 5), 0, in.pick(-4, 4)); break;
        }
    }
    layout.build(g_module, flags & kFlushStart ? Flush::kStart : Flush::kEnd, in);
    g_lanes.mirror(g_module);
    g_literal.mirror(g_module);

    ringunwrap::unwrap(in_arena(p, layout, g_module, kSrcRed, kDstRed), planefx::Isa::kBaseline);
    const auto block = [&] { return describe(p); };
    if (planefx::cpu_has_avx2_fma()) {
        ringunwrap::unwrap(in_arena(p, layout, g_lanes, kSrcRed, kDstRed), planefx::Isa::kAvx2Fma);
        expect_same(g_lanes, g_module, "the AVX2 path and the plain path differ", block);
    }
    if (literal::polar(in_arena(p, layout, g_literal, kSrcRed, kDstRed), kWrapCap))
        expect_same(g_module, g_literal, "the plain path and the literal rules differ", block);
    return 0;
}
