/*
 * Copies pixels between packed frames and planar pictures byte by byte, so channel order does not
 * depend on the machine's endianness. The split functions keep the caller's picture between calls
 * and replace it only when its shape does not fit. The join takes its size from the picture, so
 * both frames must hold that many pixels.
 */
#include "rgba.h"

#include <cstddef>

namespace planefx::frei0r {

namespace {
const std::uint8_t* bytes(const std::uint32_t* frame) { return reinterpret_cast<const std::uint8_t*>(frame); }
}  // namespace

void split_rgb(const std::uint32_t* frame, int width, int height, media::Picture& pic) {
    if (pic.empty() || pic.planes() != 3 || pic.width() != width || pic.height() != height)
        pic = media::Picture::rgb(width, height);
    const std::uint8_t* p = bytes(frame);
    for (int y = 0; y < height; ++y) {
        // Plane rows lie pitch bytes apart, while p runs straight on through the packed frame.
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(pic.pitch());
        std::uint8_t *r = pic.r() + row, *g = pic.g() + row, *b = pic.b() + row;
        for (int x = 0; x < width; ++x, p += 4) {
            r[x] = p[0];
            g[x] = p[1];
            b[x] = p[2];
        }
    }
}

void split_alpha(const std::uint32_t* frame, int width, int height, media::Picture& grey) {
    // The pitch must match too, because the loop below fills the plane as one run: at width 4, i =
    // 5 is row 1, column 1, from frame byte 23.
    if (grey.empty() || grey.planes() != 1 || grey.width() != width || grey.height() != height || grey.pitch() != width)
        grey = media::Picture::grey(width, height, width);
    const std::uint8_t* p = bytes(frame);
    std::uint8_t* a = grey.plane(0);
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < n; ++i) a[i] = p[4 * i + 3];
}

void join(const media::Picture& pic, const std::uint32_t* alpha_from, std::uint32_t* out) {
    const std::uint8_t* a = bytes(alpha_from);
    std::uint8_t* o = reinterpret_cast<std::uint8_t*>(out);
    for (int y = 0; y < pic.height(); ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(pic.pitch());
        const std::uint8_t *r = pic.r() + row, *g = pic.g() + row, *b = pic.b() + row;
        // Both pointers advance together, so one frame can serve as both; overlap at an offset
        // could overwrite alpha not yet read.
        for (int x = 0; x < pic.width(); ++x, o += 4, a += 4) {
            const std::uint8_t alpha = a[3];  // read before the write when alpha_from is out
            o[0] = r[x];
            o[1] = g[x];
            o[2] = b[x];
            o[3] = alpha;
        }
    }
}

}  // namespace planefx::frei0r
