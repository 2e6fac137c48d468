// Reading and writing pictures and video with FFmpeg's libraries. Frames are
// decoded into the host's planes (planar RGB, or grey for height maps and
// mattes) one at a time, so a video is never held in memory as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "picture.h"

namespace planefx::host {

// How a file's frames are turned into planes.
enum class Layout {
    Rgb,  // three planes: red, green, blue
    Grey  // one plane of grey levels (rows packed, pitch == width)
};

struct Rational {
    int num = 0, den = 1;
};

// Sends FFmpeg's own messages to stderr (verbose) or keeps only the last
// error for fxhost's messages (the default).
void set_media_verbose(bool verbose);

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

// A frame in the encoder's pixel format.
class EncoderFrame {
public:
    EncoderFrame();
    ~EncoderFrame();
    EncoderFrame(const EncoderFrame&) = delete;
    EncoderFrame& operator=(const EncoderFrame&) = delete;

private:
    friend class Writer;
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

struct OutputSettings {
    std::string path;          // a file, a pattern such as out%04d.png, or "-"
    std::string format;        // container; empty: from the file name (NUT for "-")
    std::string codec;         // encoder; empty: lossless for the container
    std::string pixel_format;  // encoder pixel format; empty: the closest to planar RGB
    std::vector<std::pair<std::string, std::string>> codec_options;
};

class Writer {
public:
    // Checks the settings and creates the temporary file beside the target,
    // so an unwritable output is found before any work is done.
    Writer(const OutputSettings& settings, Rational time_base, Rational frame_rate);
    // Removes the temporary file unless finish() has succeeded.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Opens the encoder for frames of this size; throws Failure when a
    // later frame has another size.
    void start(int width, int height);
    // Converts planes to the encoder's pixel format; after start(), on any
    // thread, each thread with its own EncoderFrame.
    void convert(const Picture& pic, EncoderFrame& out) const;
    // Encodes one frame; pts in the time base given to the constructor.
    void write(EncoderFrame& frame, std::int64_t pts);
    void write(const Picture& pic, std::int64_t pts);
    // Flushes the encoder, completes the file and renames it into place.
    void finish();

    // The encoder and container in use (after the first write).
    std::string description() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The first frame of a file, read whole (for height maps, mattes and tests).
Picture read_picture(const std::string& path, Layout layout);
// Writes one picture as a file whose format follows from its name.
void write_picture(const std::string& path, const Picture& pic);

}  // namespace planefx::host
