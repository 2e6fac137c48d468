// The polar-to-Cartesian unwrap under libFuzzer: blocks of every size,
// pitch, zoom, offset and wrap (finite, huge, infinite and NaN values alike),
// on planes holding exactly the bytes the block describes (between guard
// pages), sometimes sharing bytes (in place, or overlapping). The module and
// the literal transcription of its rules run on copies of the same bytes;
// where the transcription's wrap loops end within their cap, both must leave
// the same bytes behind.
//
// Input: flags, width, height, the pitch's extra bytes, wrap, zoom, the two
// offsets, where shared planes lie, then the planes' bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "guarded.h"
#include "input.h"
#include "ringunwrap.h"
#include "ringunwrap/reference.h"

namespace {

using planefx::fuzz::Arena;
using planefx::fuzz::Flush;
using planefx::fuzz::Input;
using planefx::fuzz::Layout;

enum Flags : uint8_t {
    kFlushStart = 1,  // planes touch the guard page before them
    kShare = 2,       // some planes share bytes
    kRaw = 4,         // zoom and offsets as any 32-bit pattern, not small steps
};

constexpr long kCap = 1000;

enum Plane { kSrcRed, kSrcGreen, kSrcBlue, kDstRed, kDstGreen, kDstBlue };

Polar2CartesianParams in_arena(const Polar2CartesianParams& block, const Layout& layout, const Arena& arena) {
    Polar2CartesianParams p = block;
    p.srcRed = layout.pointer(arena, kSrcRed);
    p.srcGreen = layout.pointer(arena, kSrcGreen);
    p.srcBlue = layout.pointer(arena, kSrcBlue);
    p.dstRed = layout.pointer(arena, kDstRed);
    p.dstGreen = layout.pointer(arena, kDstGreen);
    p.dstBlue = layout.pointer(arena, kDstBlue);
    return p;
}

[[noreturn]] void fail(const char* what, const Polar2CartesianParams& p, const std::string& where) {
    std::fprintf(stderr, "\nringunwrap_fuzz: %s: %s\n  %dx%d pitch %d, wrap %d, zoom %a, offsets %a %a\n", what,
                 where.c_str(), p.width, p.height, p.pitch, p.wrap, p.zoom, p.radiusOffset, p.angleOffset);
    std::abort();
}

// Mostly a multiple of 1/8 from -16 to 16, else any bits at all.
float value(Input& in, bool raw) {
    if (raw) return in.f32();
    return static_cast<float>(static_cast<int8_t>(in.byte())) / 8.0f;
}

Arena g_module, g_literal;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    Polar2CartesianParams p{};
    p.width = static_cast<int16_t>(in.pick(-2, 40));
    p.height = static_cast<int16_t>(in.pick(-2, 24));
    p.pitch = static_cast<int16_t>((p.width > 0 ? p.width : 0) + in.pick(0, 5));
    p.wrap = in.byte() & 1 ? in.byte() | 1 : 0;
    p.zoom = value(in, flags & kRaw);
    p.radiusOffset = value(in, flags & kRaw);
    p.angleOffset = value(in, flags & kRaw);

    const std::ptrdiff_t plane_bytes =
        p.width > 0 && p.height > 0 ? static_cast<std::ptrdiff_t>(p.height - 1) * p.pitch + p.width : 0;
    Layout layout;
    for (int i = 0; i < 6; ++i) layout.plane(0, plane_bytes);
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
    g_literal.mirror(g_module);

    Polar2CartesianParams module = in_arena(p, layout, g_module);
    iPolar2Cartesian0(&module);
    if (literal::polar(in_arena(p, layout, g_literal), kCap)) {
        const std::string d = g_module.difference(g_literal);
        if (!d.empty()) fail("the module and the literal rules differ", p, d);
    }
    return 0;
}
