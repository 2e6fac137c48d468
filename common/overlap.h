// Whether the planes of one call share bytes. Where a destination shares
// bytes with another plane, the order of the pixel loop's reads and stores
// shows in the result, and the effects keep that order one pixel at a time;
// where all are apart, pixels can be formed several at once.
#pragma once

#include <stdint.h>

namespace planefx {

// The bytes a plane covers.
struct Span {
    uintptr_t start;
    uintptr_t bytes;
};

// A plane of `height` rows `pitch` apart with `width` samples each covers
// (height - 1) * pitch + width bytes (width, height >= 1, pitch >= 0).
inline Span plane_span(const uint8_t* plane, int32_t width, int32_t pitch, int32_t height) {
    return {reinterpret_cast<uintptr_t>(plane),
            static_cast<uintptr_t>(height - 1) * static_cast<uintptr_t>(pitch) + static_cast<uintptr_t>(width)};
}

inline bool share_bytes(Span a, Span b) { return a.start < b.start + b.bytes && b.start < a.start + a.bytes; }

// True when no destination shares a byte with another destination or with
// any of `others` (n of them).
inline bool destinations_apart(const Span (&dst)[3], const Span* others, int n) {
    for (int d = 0; d < 3; ++d) {
        for (int e = d + 1; e < 3; ++e)
            if (share_bytes(dst[d], dst[e])) return false;
        for (int o = 0; o < n; ++o)
            if (share_bytes(dst[d], others[o])) return false;
    }
    return true;
}

}  // namespace planefx
