// Reading pictures and video with FFmpeg's libraries: a frame at a time,
// decoded into planes (planar RGB, or grey for height maps and mattes), so
// a video is never held in memory as a whole.
//
//     Picture map = read_picture("map.png", Layout::Grey);   // a still
//
//     Reader video("clip.mkv", Layout::Rgb);                  // each frame
//     for (Picture frame; video.read(frame);) use(frame);
//
// Errors are UsageError (an input the effects cannot take, such as one
// wider than kMaxExtent) and Failure (a file that cannot be read, or turns
// out corrupt or truncated), with a message for the user.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "picture.h"
#include "rational.h"

namespace planefx::media {

// How a file's frames are turned into planes.
enum class Layout {
    Rgb,  // three planes: red, green, blue
    Grey  // one plane of grey levels (rows packed, pitch == width)
};

// A decoded frame not yet turned into planes, so that the conversion can
// run on a worker thread; each holds its own converter.
class DecodedFrame {
public:
    DecodedFrame();
    ~DecodedFrame();
    DecodedFrame(const DecodedFrame&) = delete;
    DecodedFrame& operator=(const DecodedFrame&) = delete;
    int width() const;
    int height() const;
    // (Re)allocates pic for this frame's geometry.
    void allocate(Picture& pic) const;
    // Converts the frame into pic, allocating it as needed.
    void to_picture(Picture& pic);

private:
    friend class Reader;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Reader {
public:
    // Opens a picture, a numbered picture sequence (in%04d.png), a video or
    // "-" (standard input, any format FFmpeg recognises in a pipe).
    Reader(const std::string& path, Layout layout);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Decodes the next frame into pic, which is (re)allocated when its
    // geometry differs. False at the end of the input. Throws Failure when
    // the input turns out corrupt or truncated.
    bool read(Picture& pic);
    // Decodes the next frame only; false at the end of the input.
    bool read(DecodedFrame& frame);

    const std::string& path() const;
    // The number of frames, when the container tells it or it can be told
    // from the duration.
    std::optional<std::int64_t> frame_count() const;
    Rational time_base() const;
    Rational frame_rate() const;
    // Timestamp of the frame read last, in time_base() units.
    std::int64_t pts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Pixels already in memory, packed R, G, B (and A) bytes to a pixel: a
// frame that a frei0r host hands over, a NumPy array. They become planes
// the way the reader turns a decoded picture of that pixel format into
// them, so colours read as grey give the grey levels a height map or a
// matte of those colours read from a file has. Holds its converter.
class PackedPixels {
public:
    enum class Packing { Rgb, Rgba };
    PackedPixels();
    ~PackedPixels();
    PackedPixels(const PackedPixels&) = delete;
    PackedPixels& operator=(const PackedPixels&) = delete;
    // Rows `stride` bytes apart into pic, (re)allocated as the reader
    // allocates it for the layout.
    void to_picture(const std::uint8_t* pixels, Packing packing, int stride, int width, int height, Layout layout,
                    Picture& pic);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The first frame of a file, read whole (for height maps, mattes and tests).
Picture read_picture(const std::string& path, Layout layout);

}  // namespace planefx::media
