// Colours read as grey levels, the way fxhost reads a height map or a matte
// from a picture file: the same conversion by FFmpeg's scaler.
#pragma once

#include <cstdint>

#include "picture.h"

struct SwsContext;

namespace planefx::frei0r {

class GreyConverter {
public:
    // How the colours lie: R, G, B, A (a frei0r frame) or R, G, B (a
    // decoded picture file, a NumPy array), rows `stride` bytes apart.
    enum class Packing { Rgba, Rgb };

    GreyConverter() = default;
    ~GreyConverter();
    GreyConverter(const GreyConverter&) = delete;
    GreyConverter& operator=(const GreyConverter&) = delete;
    // The grey levels into `grey`, rows packed.
    void convert(const std::uint8_t* pixels, Packing packing, int stride, int width, int height, host::Picture& grey);
    // A frei0r frame's grey levels.
    void convert(const std::uint32_t* frame, int width, int height, host::Picture& grey) {
        convert(reinterpret_cast<const std::uint8_t*>(frame), Packing::Rgba, 4 * width, width, height, grey);
    }

private:
    SwsContext* sws_ = nullptr;
};

}  // namespace planefx::frei0r
