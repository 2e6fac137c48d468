// The composition as its rules state it, for the differential tests of the
// module's paths and for the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "mattemix.h"

namespace reference {

// The composition one step at a time: cursors that walk by the steps, the
// alpha cursor moving on exactly when a sample is read, and the division by
// the signed multiply-high of 0x80808081.
inline uint8_t divide(uint32_t n) {
    const int64_t product = int64_t(n) * int64_t(int32_t(0x80808081u));
    const uint32_t high = uint32_t(uint64_t(product) >> 32);
    return uint8_t((high + n) >> 7);
}

inline uint8_t blend(uint8_t b, uint8_t f, uint8_t a) { return divide(uint32_t((255 - a) * b + a * f)); }

inline void compose(const AlphaComposeParams& p) {
    const int mode = p.mode;
    if (mode != 1 && mode != 2 && mode != 3 && mode != 4) return;
    uint8_t lower[3] = {uint8_t(p.keyRed & 0xff), uint8_t(p.keyGreen & 0xff), uint8_t(p.keyBlue & 0xff)};
    uint8_t upper[3] = {0, 0, 0};
    if (mode == 3 || mode == 4) {
        upper[0] = uint8_t(p.keyRedUpper & 0xff);
        upper[1] = uint8_t(p.keyGreenUpper & 0xff);
        upper[2] = uint8_t(p.keyBlueUpper & 0xff);
        for (int c = 0; c < 3; ++c)
            if (lower[c] > upper[c]) std::swap(lower[c], upper[c]);
    }
    if (p.height < 1) return;
    // Integers for the walks, so that stepping past the planes is harmless.
    uintptr_t back[3] = {uintptr_t(p.backRedPlane), uintptr_t(p.backGreenPlane), uintptr_t(p.backBluePlane)};
    uintptr_t fore[3] = {uintptr_t(p.foreRedPlane), uintptr_t(p.foreGreenPlane), uintptr_t(p.foreBluePlane)};
    uintptr_t alpha_row = uintptr_t(p.alphaPlane);
    for (int16_t y = 0; y < p.height; ++y) {
        for (int c = 0; c < 3; ++c) {
            back[c] += uintptr_t(intptr_t(p.backPreStep));
            fore[c] += uintptr_t(intptr_t(p.forePreStep));
        }
        alpha_row += uintptr_t(intptr_t(p.alphaPreStep));
        const bool row_in_alpha = y < p.alphaHeight;
        uintptr_t alpha_cursor = alpha_row;
        for (uint16_t x = 0; x < p.width; ++x) {
            uint8_t a = 0;
            if (row_in_alpha && x < p.alphaWidth) a = *reinterpret_cast<const uint8_t*>(alpha_cursor++);
            auto back_at = [&](int c) -> uint8_t& { return *reinterpret_cast<uint8_t*>(back[c] + x); };
            auto fore_at = [&](int c) { return *reinterpret_cast<const uint8_t*>(fore[c] + x); };
            if (mode == 1) {
                for (int c = 0; c < 3; ++c) {
                    const uint8_t b = back_at(c), f = fore_at(c);
                    back_at(c) = blend(b, f, a);
                }
                continue;
            }
            const uint8_t f[3] = {fore_at(0), fore_at(1), fore_at(2)};
            bool take;
            if (mode == 2) {
                take = !(f[0] == lower[0] && f[1] == lower[1] && f[2] == lower[2]);
            } else {
                bool in[3];
                for (int c = 0; c < 3; ++c) in[c] = f[c] >= lower[c] && f[c] <= upper[c];
                take = mode == 3 ? !in[0] && !in[1] && !in[2] : in[0] && in[1] && in[2];
            }
            if (!take) continue;
            for (int c = 0; c < 3; ++c) back_at(c) = blend(back_at(c), f[c], a);
        }
        for (int c = 0; c < 3; ++c) {
            back[c] += uintptr_t(intptr_t(p.backPostStep));
            fore[c] += uintptr_t(intptr_t(p.forePostStep));
        }
        alpha_row += uintptr_t(intptr_t(p.alphaPostStep));
    }
}

// The bytes a group's rows cover from its plane pointer, [lo, hi): row y
// starts at (y + 1) * pre + y * post and holds `cols` samples; nothing
// without rows or columns.
inline void rows_span(int pre, int post, int rows, int cols, std::ptrdiff_t& lo, std::ptrdiff_t& hi) {
    lo = hi = 0;
    if (rows < 1 || cols < 1) return;
    for (int y = 0; y < rows; ++y) {
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(y + 1) * pre + static_cast<std::ptrdiff_t>(y) * post;
        if (y == 0 || start < lo) lo = start;
        if (y == 0 || start + cols > hi) hi = start + cols;
    }
}

}  // namespace reference
