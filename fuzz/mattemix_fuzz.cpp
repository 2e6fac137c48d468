// The alpha composition under libFuzzer: blocks of every mode value, size,
// alpha extent, row walk and key, on planes holding exactly the bytes the
// walks reach (between guard pages), sometimes sharing bytes with each other.
// The plain path, the AVX2 path (where the processor has it) and the
// step-by-step reference run on copies of the same bytes and must leave the
// same bytes behind.
//
// Input: flags, mode, width, height, alpha width and height, a walk for each
// group of planes (the background's, the foreground's, the alpha plane's),
// the six keys, where shared planes lie, then the planes' bytes.

#include <cstdint>
#include <cstdio>
#include <string>

#include "check.h"
#include "compose.h"
#include "cpu.h"
#include "guarded.h"
#include "input.h"
#include "mattemix.h"
#include "reference.h"

namespace {

using namespace planefx::fuzz;

enum Flags : uint8_t {
    kFlushStart = 1,   // planes touch the guard page before them
    kShare = 2,        // some planes share bytes
    kAlphaExtent = 4,  // the alpha plane's extent from the input, not the rectangle's
};

// A group's steps: rows one pitch apart in one of the usual shapes, or any
// two steps (the same row again and again, rows upwards, ...).
void read_walk(Input& in, int width, int16_t& pre, int16_t& post) {
    const int pitch = (width > 0 ? width : 1) + in.pick(0, 5);
    switch (in.pick(0, 5)) {
    case 0:
        pre = 0;
        post = static_cast<int16_t>(pitch);
        break;
    case 1:
        pre = static_cast<int16_t>(pitch);
        post = 0;
        break;
    case 2:
        pre = static_cast<int16_t>(pitch);
        post = static_cast<int16_t>(-2 * pitch);
        break;
    case 3:
        pre = static_cast<int16_t>(-pitch);
        post = 0;
        break;
    default:
        pre = static_cast<int16_t>(static_cast<int8_t>(in.byte()));
        post = static_cast<int16_t>(static_cast<int8_t>(in.byte()));
        break;
    }
}

AlphaComposeParams in_arena(const AlphaComposeParams& block, const Layout& layout, const Arena& arena) {
    AlphaComposeParams p = block;
    p.backRedPlane = layout.pointer(arena, 0);
    p.backGreenPlane = layout.pointer(arena, 1);
    p.backBluePlane = layout.pointer(arena, 2);
    p.foreRedPlane = layout.pointer(arena, 3);
    p.foreGreenPlane = layout.pointer(arena, 4);
    p.foreBluePlane = layout.pointer(arena, 5);
    p.alphaPlane = layout.pointer(arena, 6);
    return p;
}

std::string describe(const AlphaComposeParams& p) {
    char s[192];
    std::snprintf(s, sizeof s, "mode %d, %dx%d, alpha %dx%d, steps %d/%d %d/%d %d/%d, keys %d %d %d %d %d %d", p.mode,
                  p.width, p.height, p.alphaWidth, p.alphaHeight, p.backPreStep, p.backPostStep, p.forePreStep,
                  p.forePostStep, p.alphaPreStep, p.alphaPostStep, p.keyRed, p.keyGreen, p.keyBlue, p.keyRedUpper,
                  p.keyGreenUpper, p.keyBlueUpper);
    return s;
}

Arena g_plain, g_lanes, g_reference;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    AlphaComposeParams p{};
    p.mode = static_cast<int16_t>(in.pick(-1, 5));
    p.width = static_cast<int16_t>(in.pick(-2, 100));
    p.height = static_cast<int16_t>(in.pick(-2, 9));
    p.alphaWidth = p.width;
    p.alphaHeight = p.height;
    if (flags & kAlphaExtent) {
        p.alphaWidth = static_cast<int16_t>(in.pick(-2, 110));
        p.alphaHeight = static_cast<int16_t>(in.pick(-2, 12));
    }
    read_walk(in, p.width, p.backPreStep, p.backPostStep);
    read_walk(in, p.width, p.forePreStep, p.forePostStep);
    read_walk(in, p.width, p.alphaPreStep, p.alphaPostStep);
    uint16_t* const keys[6] = {&p.keyRed, &p.keyGreen, &p.keyBlue, &p.keyRedUpper, &p.keyGreenUpper, &p.keyBlueUpper};
    for (uint16_t* k : keys) *k = in.u16();

    // What the host guarantees: the background and the foreground cover the
    // rectangle, the alpha plane the part of it within its extent.
    std::ptrdiff_t lo[3], hi[3];
    reference::rows_span(p.backPreStep, p.backPostStep, p.height, p.width, lo[0], hi[0]);
    reference::rows_span(p.forePreStep, p.forePostStep, p.height, p.width, lo[1], hi[1]);
    reference::rows_span(p.alphaPreStep, p.alphaPostStep, p.height < p.alphaHeight ? p.height : p.alphaHeight,
                         p.width < p.alphaWidth ? p.width : p.alphaWidth, lo[2], hi[2]);
    Layout layout;
    for (int i = 0; i < 7; ++i) layout.plane(lo[i / 3], hi[i / 3]);
    if (flags & kShare)
        for (int n = in.pick(1, 2); n > 0; --n) {
            const int plane = in.pick(1, 6), with = in.pick(0, plane - 1);
            layout.share(plane, with, in.pick(-4, 4));
        }
    layout.build(g_plain, flags & kFlushStart ? Flush::kStart : Flush::kEnd, in);
    g_lanes.mirror(g_plain);
    g_reference.mirror(g_plain);

    mattemix::compose(in_arena(p, layout, g_plain), planefx::Isa::kBaseline);
    reference::compose(in_arena(p, layout, g_reference));
    const auto block = [&] { return describe(p); };
    expect_same(g_plain, g_reference, "the plain path and the reference differ", block);
    if (planefx::cpu_has_avx2_fma()) {
        mattemix::compose(in_arena(p, layout, g_lanes), planefx::Isa::kAvx2Fma);
        expect_same(g_lanes, g_reference, "the AVX2 path and the reference differ", block);
    }
    return 0;
}
