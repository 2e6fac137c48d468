// A frame read as grey levels, the way fxhost reads a height map or a matte
// from a picture file: the same conversion by FFmpeg's scaler.
#pragma once

#include <cstdint>

#include "picture.h"

struct SwsContext;

namespace planefx::frei0r {

class GreyConverter {
public:
    GreyConverter() = default;
    ~GreyConverter();
    GreyConverter(const GreyConverter&) = delete;
    GreyConverter& operator=(const GreyConverter&) = delete;
    // The frame's grey levels into `grey`, rows packed.
    void convert(const std::uint32_t* frame, int width, int height, host::Picture& grey);

private:
    SwsContext* sws_ = nullptr;
};

}  // namespace planefx::frei0r
