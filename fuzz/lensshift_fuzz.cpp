// The refraction under libFuzzer: blocks of every size, pitch, map tiling,
// wrap, smoothing and displacement (finite, huge, infinite and NaN factors
// alike), on planes and a map holding exactly the bytes the block describes
// (between guard pages), sometimes sharing bytes (in place, or the map in a
// destination plane). The plain path, the AVX2 path (where the processor has
// it) and the literal transcription of the rules run on copies of the same
// bytes: the two paths must leave the same bytes behind, and so must the
// transcription where its wrap loops end within their cap.
//
// Input: flags, width, height, the pitch's and the map's extra bytes, the
// map's size, wrap, smoothing passes, the two factors, where shared planes
// lie, then the planes' bytes.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "check.h"
#include "cpu.h"
#include "geometry.h"
#include "guarded.h"
#include "input.h"
#include "lensshift.h"
#include "lensshift/reference.h"

namespace lensshift {
void refract(const RefractParams& p, planefx::Isa isa);
}

namespace {

using namespace planefx::fuzz;

enum Flags : uint8_t {
    kFlushStart = 1,  // planes touch the guard page before them
    kShare = 2,       // some planes share bytes
    kRawFactors = 4,  // the factors as any 32-bit pattern, not small steps
    kFlatMap = 8,     // every map byte the same
};

enum Plane { kDstRed, kDstGreen, kDstBlue, kMap, kSrcRed, kSrcGreen, kSrcBlue };

RefractParams in_arena(const RefractParams& block, const Layout& layout, const Arena& arena) {
    RefractParams p = planefx::fuzz::in_arena(block, layout, arena, kSrcRed, kDstRed);
    p.mapPlane = layout.pointer(arena, kMap);
    return p;
}

std::string describe(const RefractParams& p) {
    char s[160];
    std::snprintf(s, sizeof s, "%dx%d pitch %d, map %dx%d pitch %d, wrap %d, %d passes, factors %a %a", p.width,
                  p.height, p.pitch, p.mapWidth, p.mapHeight, p.mapPitch, p.wrap, p.smoothPasses, p.displaceX,
                  p.displaceY);
    return s;
}

Arena g_module, g_lanes, g_literal;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    RefractParams p{};
    read_picture(in, p);
    // The map: at least one sample, mapWidth at most mapPitch, and now and
    // then extents the tiling cannot use (the effect then does nothing).
    p.mapWidth = static_cast<int16_t>(in.pick(-1, 12));
    p.mapPitch = static_cast<int16_t>((p.mapWidth > 0 ? p.mapWidth : 0) + in.pick(0, 3));
    p.mapHeight = static_cast<int16_t>(in.pick(-1, 12));
    p.wrap = static_cast<int16_t>(in.byte() & 1 ? in.i16() : 0);
    const uint8_t passes = in.byte();
    p.smoothPasses = static_cast<uint8_t>(passes < 250 ? passes % 4 : passes);  // many passes now and then
    // Factors mostly in steps of 1/16 that keep positions near the picture.
    p.displaceX = in.number(flags & kRawFactors, 1.0f / 16);
    p.displaceY = in.number(flags & kRawFactors, 1.0f / 16);

    const std::ptrdiff_t map_bytes =
        p.mapPitch > 0 && p.mapHeight > 0 ? static_cast<std::ptrdiff_t>(p.mapPitch) * p.mapHeight : 0;
    Layout layout;
    for (int i = 0; i < 7; ++i) layout.plane(0, i == kMap ? map_bytes : plane_bytes(p));
    if (flags & kShare) {
        switch (in.pick(0, 3)) {
        case 0:  // in place
            for (int c = 0; c < 3; ++c) layout.share(kSrcRed + c, kDstRed + c, 0);
            break;
        case 1:  // the map is a destination plane
            layout.share(kMap, in.pick(kDstRed, kDstBlue), in.pick(-2, 2));
            break;
        case 2:  // the destination planes overlap
            layout.share(kDstGreen, kDstRed, in.pick(-3, 3));
            layout.share(kDstBlue, kDstRed, in.pick(-3, 3));
            break;
        default: layout.share(in.pick(1, 6), 0, in.pick(-4, 4)); break;
        }
    }
    layout.build(g_module, flags & kFlushStart ? Flush::kStart : Flush::kEnd, in);
    if (flags & kFlatMap && map_bytes) {
        uint8_t* const map = layout.pointer(g_module, kMap);
        std::memset(map, map[0], static_cast<std::size_t>(map_bytes));
    }
    g_lanes.mirror(g_module);
    g_literal.mirror(g_module);

    lensshift::refract(in_arena(p, layout, g_module), planefx::Isa::kBaseline);
    const auto block = [&] { return describe(p); };
    if (planefx::cpu_has_avx2_fma()) {
        lensshift::refract(in_arena(p, layout, g_lanes), planefx::Isa::kAvx2Fma);
        expect_same(g_lanes, g_module, "the AVX2 path and the plain path differ", block);
    }
    if (literal::refraction(in_arena(p, layout, g_literal), kWrapCap))
        expect_same(g_module, g_literal, "the plain path and the literal rules differ", block);
    return 0;
}
