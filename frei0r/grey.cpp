// TEMPORARY here: belongs to the host's media code, beside the reading of a
// file as grey levels, whose scaler flags it repeats.
#include "grey.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <new>

namespace planefx::frei0r {

namespace {
constexpr int kSwsFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
}

GreyConverter::~GreyConverter() { sws_freeContext(sws_); }

void GreyConverter::convert(const std::uint8_t* pixels, Packing packing, int stride, int width, int height,
                            host::Picture& grey) {
    // The old buffer serves again only if it is one packed plane of this size, its pitch equal to
    // the width; otherwise a new one replaces it.
    if (grey.empty() || grey.planes() != 1 || grey.width() != width || grey.height() != height || grey.pitch() != width)
        grey = host::Picture::grey(width, height, width);
    // While sizes and formats stay the same this hands back the same context; otherwise it frees
    // the old one and makes another. So its result must replace sws_ even when null, or the
    // destructor would free a stale pointer.
    sws_ = sws_getCachedContext(sws_, width, height, packing == Packing::Rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24,
                                width, height, AV_PIX_FMT_GRAY8, kSwsFlags, nullptr, nullptr, nullptr);
    if (!sws_) throw std::bad_alloc();
    const std::uint8_t* src[4] = {pixels, nullptr, nullptr, nullptr};
    const int src_lines[4] = {stride, 0, 0, 0};
    std::uint8_t* dst[4] = {grey.plane(0), nullptr, nullptr, nullptr};
    const int dst_lines[4] = {grey.pitch(), 0, 0, 0};
    sws_scale(sws_, src, src_lines, 0, height, dst, dst_lines);
}

}  // namespace planefx::frei0r
