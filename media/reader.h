// Reading pictures and video with FFmpeg's libraries: a frame at a time,
// decoded into planes (planar RGB, or grey for height maps and mattes), so
// a video is never held in memory as a whole.
//
//     Picture map = read_picture("map.png", Layout::Grey);   // a still
//
//     Reader video("clip.mkv", Layout::Rgb);                  // each frame
//     for (Picture frame; video.read(frame);) use(frame);
//
// Errors are UsageError (a name that is no input: a URL, the terminal) and
// Failure (a file that cannot be read, is larger than kMaxExtent, or turns
// out damaged or truncated), with a message for the user. Frames come with
// their timestamps as decoded, and a duration that ends where the next
// frame starts: the reader decodes one frame ahead. An input with an alpha channel or more than
// 8 bits per sample is read all the same, with a warning that says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "names.h"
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
    // Bytes of the decoded frame's buffers: until to_picture(), which lets
    // them go.
    std::size_t bytes() const;
    // (Re)allocates pic for this frame's geometry.
    void allocate(Picture& pic) const;
    // Converts the frame into pic, allocating it as needed.
    void to_picture(Picture& pic);

    // The same conversion in bands of rows that run at once, with the same
    // bytes: begin_bands(pic, count) on one thread says how many bands it
    // cut (at most `count`; fewer where rows must stay together, one where
    // the frame cannot be split), convert_band(i) then runs for each of
    // them, on any threads at the same time, and end_bands(pic) once they
    // have all returned completes pic and lets the frame go.
    int begin_bands(Picture& pic, int count);
    void convert_band(int i);
    void end_bands(Picture& pic);

private:
    friend class Reader;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a reader does with damage: a frame the decoder fails on, conceals
// (a slice whose checksum fails) or marks as corrupt, a packet the
// container marks as damaged or cannot read, a container that says more
// frames follow than it holds.
inline constexpr const char* kCheckFileHint = "Check the file, e.g. with ffmpeg -v error -i FILE -f null -";

struct ReadOptions {
    // False: the read ends with a Failure that names the frame. True: it
    // goes on with what FFmpeg decodes, with a warning for each damage.
    bool keep_going_past_damage = false;
    // The last line of that Failure: what the user can do. (A file that
    // cannot be opened, or holds no frame at all, says to check it.)
    std::string advice = kCheckFileHint;
    // A picture sequence with numbers missing (f001, f002, f004): false,
    // the read fails before the first frame, naming the first missing
    // file; true, the files there are are read in number order as
    // consecutive frames. A sequence starts at its lowest number either way.
    bool allow_gaps = false;
    // The last line of the failure for a gap: what the user can do.
    std::string gap_advice = "Fill the gap, or number the files after it on from the one before.";

    // A list of files (an ffconcat list, an HLS playlist: an input whose
    // demuxer opens further files) is refused with a UsageError, whose last
    // line is `lists_advice`, unless `read_lists`: then each file it names
    // goes to `check_listed` before it is read, which throws to refuse it.
    // An ffconcat list is read for the files it names (the demuxer opens
    // them unseen), and refused where it cannot be: read from a stream, or
    // naming a list of another kind. A list whose files FFmpeg opens unseen
    // (a DASH manifest) is refused as well. Without `check_listed` (for a
    // program that writes no file), a list read is read as FFmpeg reads it.
    bool read_lists = false;
    std::string lists_advice = "Make one video of the files it names with ffmpeg, and read that.";
    std::function<void(const FileId& file)> check_listed;
};

class Reader {
public:
    // Opens a picture, a numbered picture sequence (in%04d.png), a video,
    // "-" or another stream (standard input, a named pipe: any format
    // FFmpeg recognises in a pipe). Only files and pipes are opened.
    Reader(const std::string& path, Layout layout, const ReadOptions& options = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Decodes the next frame into pic, which is (re)allocated when its
    // geometry differs. False at the end of the input. Throws Failure when
    // the input turns out damaged or truncated (see ReadOptions).
    bool read(Picture& pic);
    // Decodes the next frame only; false at the end of the input.
    bool read(DecodedFrame& frame);
    // Before the first read: leaves the frames before frame `index` (by
    // their order in the whole input, from 0) undecoded as far as the
    // format allows, up to the last keyframe at or before it; returns the
    // index of the frame the next read gives, `index` at most. Frames from
    // there on come as they come when the whole input is read, with the
    // same timestamps and numbers in messages. Where the format cannot
    // tell which frame a keyframe is without decoding those before it, 0:
    // read from the start.
    std::int64_t skip_before(std::int64_t index);

    const std::string& path() const;
    // The number of frames, when the container tells it or it can be told
    // from the duration.
    std::optional<std::int64_t> frame_count() const;
    Rational time_base() const;
    // The rate on which the frames' timestamps fall, as far as FFmpeg can
    // tell (a variable rate gives the finest it sees), else the average
    // rate, else 25 a second: what a container that times its frames by
    // their count needs.
    Rational frame_rate() const;
    // Timestamp and duration of the frame read last, in time_base() units.
    // A frame lasts as long as the container tells, but never past the
    // next frame's start (the last one: the container's end), and until
    // then where it tells nothing; 0 where nothing tells it.
    std::int64_t pts() const;
    std::int64_t duration() const;
    // The frame read last, for messages: "frame 12 (at 1.100 s)", or
    // "frame 5 ('in005.png')" in a picture sequence.
    std::string frame() const;

private:
    struct Impl;
    static std::unique_ptr<Impl> open_impl(const std::string& path, Layout layout, const ReadOptions& options);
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
