#include "reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "errors.h"
#include "ffmpeg.h"
#include "frames.h"
#include "input_files.h"
#include "log.h"
#include "names.h"
#include "stop.h"

namespace planefx::media {

namespace {

// The timestamps of a damaged file may lie anywhere in 64 bits: their sums
// and differences stop at the ends of the range rather than overflow, and
// never reach AV_NOPTS_VALUE (the lowest value), which means none.
constexpr std::int64_t kLowestTime = AV_NOPTS_VALUE + 1;
std::int64_t time_sum(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : kLowestTime;
    return std::max(r, kLowestTime);
}
std::int64_t time_difference(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : kLowestTime;
    return std::max(r, kLowestTime);
}

const char* kSizeHint = "Scale it down first, e.g. ffmpeg -i IN -vf scale=1920:-2 OUT.";

void check_extent(const std::string& path, int width, int height) {
    if (width > kMaxExtent || height > kMaxExtent)
        throw Failure(display_name(path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels; the effects take at most " + std::to_string(kMaxExtent) + " in each direction\n" +
                      kSizeHint);
}

// The stream's average frame rate; 25 frames a second where it tells none.
AVRational frame_rate_of(const AVStream* stream) {
    AVRational r = stream->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = stream->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = {25, 1};
    return r;
}

std::int64_t duration_of(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame->duration;
#else
    return frame->pkt_duration;
#endif
}

// What the planes leave out of a frame: they hold 8 bits per sample and
// no alpha. A frame has alpha where a pixel is not opaque, whatever its
// format allows (GIFs decode with an alpha channel, most of them opaque).
bool has_alpha(const AVFrame* frame, const AVPixFmtDescriptor* d) {
    if (d->flags & AV_PIX_FMT_FLAG_PAL) {
        const auto* palette = reinterpret_cast<const std::uint32_t*>(frame->data[1]);
        for (int y = 0; y < frame->height; ++y) {
            const std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
            for (int x = 0; x < frame->width; ++x)
                if (palette[row[x]] >> 24 != 0xFF) return true;  // entries are ARGB
        }
        return false;
    }
    if (!(d->flags & AV_PIX_FMT_FLAG_ALPHA)) return false;
    const int a = d->nb_components - 1;  // alpha comes last
    if ((d->flags & AV_PIX_FMT_FLAG_FLOAT) || d->comp[a].depth > 16) return true;
    const unsigned opaque = (1u << d->comp[a].depth) - 1;
    std::vector<std::uint16_t> line(static_cast<std::size_t>(frame->width));
    const std::uint8_t* data[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
    for (int y = 0; y < frame->height; ++y) {
        av_read_image_line2(line.data(), data, frame->linesize, d, 0, y, a, frame->width, 0, 2);
        for (std::uint16_t v : line)
            if (v != opaque) return true;
    }
    return false;
}
int depth_of(const AVPixFmtDescriptor* d) {
    int depth = 0;
    for (int i = 0; i < d->nb_components; ++i) depth = std::max(depth, d->comp[i].depth);
    return depth;
}

std::string seconds(std::int64_t ts, AVRational tb) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(ts) * av_q2d(tb));
    return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

// What FFmpeg logs about one packet while the decoder has it.
struct PacketNote {
    std::int64_t number = -1;  // the packet's place among the stream's, from 0; -1: unused
    std::int64_t pts = AV_NOPTS_VALUE;
    bool done = true;  // its frame came out, or its damage was told
    LoggedErrors errors;
};

struct Reader::Impl {
    std::string path;
    Layout layout;
    ReadOptions options;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* pkt = nullptr;
    DecodedFrame scratch;  // for read(Picture&)
    bool draining = false;
    bool ended = false;
    std::int64_t frames = 0;
    std::int64_t last_pts = 0;
    std::int64_t last_duration = 0;
    std::int64_t next_pts = 0;

    // The stream's packets as the container gave them: how many, how far
    // their timestamps reach (the latest start, the latest end).
    std::int64_t packets = 0;
    std::int64_t packets_pts = AV_NOPTS_VALUE;
    std::int64_t packets_end = AV_NOPTS_VALUE;
    bool last_packet_damaged = false;
    // What the demuxer logs (the demuxer's opaque points here), and what it
    // logged while the file was opened and probed, which no frame can be
    // told from: said when the input ends.
    LoggedErrors demuxer;
    std::string opened_damage;
    // The packets the decoder may still hold, in a ring: more than its
    // threads and its reordering keep at once. The decoder's opaque points
    // to the note of the packet it decodes.
    static constexpr int kNotes = 64;
    PacketNote notes[kNotes];
    int failures_in_a_row = 0;  // of the decoder, without a frame between
    bool alpha_told = false, depth_told = false;
    // A picture sequence of files: their numbers, and the run of
    // consecutive ones among them that the demuxer reads,
    // numbers[run_begin, run_end). Each later run follows on from the end
    // of the one before.
    std::vector<int> numbers;
    std::size_t run_begin = 0, run_end = 0;
    std::int64_t pts_offset = 0;
    // The frame decoded ahead of the one read() gives, which tells when
    // that one ends, and where it stands; then the frame read() gave last.
    struct Timing {
        std::int64_t pts = 0, duration = 0, number = 0;
    };
    FrameAndConverter ahead;
    bool primed = false, has_ahead = false;
    Timing ahead_timing, given;

    // Packets read before the decoder takes them (skip_before's), with
    // their places among the stream's; whether the container has ended.
    struct PacketFree {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    struct ReadAhead {
        std::unique_ptr<AVPacket, PacketFree> packet;
        std::int64_t number = 0;
    };
    std::deque<ReadAhead> read_ahead;
    bool input_ended = false;
    mutable int damage_told = 0;

    // The files the demuxer opens go through open_callback, which tells
    // the reader at work on this thread; a file it refuses fails to open,
    // and the refusal waits in list_error until the demuxer's call returns.
    inline static thread_local Impl* demuxing = nullptr;
    std::exception_ptr list_error;

    // A call into the demuxer, after which what it opened and was refused
    // is thrown, whatever the demuxer made of it.
    template <class Call>
    int demux(Call&& call) {
        Impl* outer = std::exchange(demuxing, this);
        const int rc = call();
        demuxing = outer;
        if (list_error) std::rethrow_exception(std::exchange(list_error, nullptr));
        return rc;
    }
    static int open_callback(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
        if (Impl* m = demuxing) {
            try {
                m->opening(url, s->iformat);
            } catch (...) {
                if (!m->list_error) m->list_error = std::current_exception();
                return AVERROR(EPERM);
            }
        }
        return ffmpeg_io_open()(s, pb, url, flags, options);
    }

    std::string own_url() const { return is_pipe(path) ? "pipe:0" : "file:" + path; }

    // A file the demuxer opens: the input itself, a file of its pattern,
    // else one that the input, a list, names.
    void opening(const std::string& url, const AVInputFormat* format) {
        if (url == own_url()) return;
        const std::string name = url.starts_with("file:") ? url.substr(5) : url;
        if (is_pattern(path) && is_frame_of(path, name)) return;
        listed(name, format);
    }
    void listed(const std::string& name, const AVInputFormat* format) const {
        refuse_unless_lists_read(format, name);
        if (const std::optional<FileId> id = find_file(name); id && options.check_listed) options.check_listed(*id);
    }
    void refuse_unless_lists_read(const AVInputFormat* format, const std::string& named) const {
        if (options.read_lists) return;
        throw UsageError(display_name(path) + " is a list of files to read (" + (format ? format->name : "a list") +
                         ")" + (named.empty() ? "" : ", naming " + display_name(named)) +
                         "; fxhost reads such lists only when asked, so that no file they name is an output it "
                         "replaces\n" +
                         options.lists_advice);
    }

    // The files of an ffconcat list, whose demuxer opens them unseen: read
    // from the list, and those of the lists it names in turn. Only a file
    // can be read again; a stream is never opened here, as it would wait
    // for a writer.
    void check_concat(const std::string& list, int depth) const {
        if (!is_regular_file(list)) {
            refuse_unless_lists_read(fmt->iformat, "");
            throw UsageError(display_name(path) +
                             " is a list of files read from a stream, so fxhost cannot read it again to check the "
                             "files it names\nSave it to a file, and read that.");
        }
        for (const std::string& name : concat_entries(list)) {
            listed(name, fmt->iformat);
            struct stat st {};
            if (stat(name.c_str(), &st) != 0) continue;  // FFmpeg fails to open it
            if (!S_ISREG(st.st_mode))
                throw UsageError(display_name(path) + " names " + display_name(name) +
                                 ", which is no file, so fxhost cannot see whether it is a list of further files" +
                                 "\nList files only.");
            const AVInputFormat* inner = probe_format(name);
            if (is_concat(inner) && depth < 16) {
                check_concat(name, depth + 1);
            } else if (opens_files(inner)) {
                throw UsageError(display_name(path) + " names " + display_name(name) + ", a list of files (" +
                                 inner->name + ") whose own files FFmpeg opens unseen, so fxhost cannot check them" +
                                 "\nMake one video of the files it names with ffmpeg, and list that.");
            }
        }
    }
    static bool is_regular_file(const std::string& name) {
        struct stat st {};
        return !is_pipe(name) && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    ~Impl() {
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    [[noreturn]] void corrupt(int rc) const {
        if (stop_requested()) throw Interrupted();
        const std::string why = error_text(rc);
        check_decoder_limit(why);
        throw Failure(display_name(path) + " is corrupt or truncated: " + why + "\n" + kCheckFileHint);
    }

    // A picture FFmpeg refuses to decode for its size alone, as its size
    // check logs it: (width + 128) * (height + 128) pixels must stay below
    // 2^28, whatever the effects take.
    void check_decoder_limit(const std::string& logged) const {
        const std::size_t at = logged.find("Picture size ");
        unsigned width = 0, height = 0;
        if (at == std::string::npos ||
            std::sscanf(logged.c_str() + at, "Picture size %ux%u is invalid", &width, &height) != 2)
            return;
        throw Failure(display_name(path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels, more than FFmpeg's decoders take: (width + 128) x (height + 128) must stay below "
                      "2^28 (268435456)\nCut it into smaller pictures with a program that reads it.");
    }

    // Damage at a place in the input: the end of the read, or a warning.
    void damage(const std::string& what) const {
        if (stop_requested()) throw Interrupted();
        ++damage_told;
        if (!options.keep_going_past_damage) throw Failure(display_name(path) + " " + what + "\n" + options.advice);
        warn(display_name(path) + " " + what + "; going on with what FFmpeg decodes");
    }

    std::string at(std::int64_t ts) const { return seconds(ts, stream->time_base); }
    // " (at 1.100 s)" after frame `number` (from 1), or the frame's file in
    // a picture sequence: " ('f005.png')".
    std::string place(std::int64_t number, std::int64_t ts) const {
        if (number >= 1 && number <= static_cast<std::int64_t>(numbers.size()))
            return " (" + display_name(frame_name(path, numbers[static_cast<std::size_t>(number - 1)])) + ")";
        return ts != AV_NOPTS_VALUE ? " (at " + at(ts) + ")" : "";
    }
    // Where the container stands after n packets, the latest at pts: for
    // what the container says, which no decoded frame can be told from.
    std::string after(std::int64_t n, std::int64_t pts) const {
        if (n == 0) return "before its first frame";
        return "after frame " + std::to_string(n) + place(n, pts);
    }

    // What the name is, before FFmpeg opens it: a file that can be read
    // and holds something, a stream (standard input, a named pipe,
    // /dev/stdin, <(...)) that is no terminal, or a pattern; never a URL.
    void check_input() const {
        refuse_url(path);
        refuse_wide_pattern(path);
        if (is_pattern(path)) return;
        struct stat st {};
        if (is_pipe(path) ? fstat(STDIN_FILENO, &st) != 0 : stat(path.c_str(), &st) != 0)
            throw Failure("cannot read " + display_name(path) + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw Failure(display_name(path) + " is a directory, not a picture or video");
        if (!is_pipe(path) && access(path.c_str(), R_OK) != 0)
            throw Failure("cannot read " + display_name(path) + ": " + std::strerror(errno));
        // Only a file tells its size; a stream's data is still to come.
        if (S_ISREG(st.st_mode) && st.st_size == 0) throw Failure(display_name(path) + " is empty");
        if (S_ISCHR(st.st_mode) && is_terminal())
            throw UsageError(
                "refusing to read video from the terminal\nPipe a video into fxhost, e.g. ffmpeg -i IN "
                "-c:v rawvideo -f nut - | fxhost ...");
    }

    // Whether the character device the name is, is a terminal. A named pipe
    // is never opened for this: opening and closing it could end the
    // writer's side.
    bool is_terminal() const {
        if (is_pipe(path)) return isatty(STDIN_FILENO);
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const bool tty = fd >= 0 && isatty(fd);
        if (fd >= 0) close(fd);
        return tty;
    }

    // A sequence's files, found before FFmpeg looks for them: it starts at
    // the lowest number, and has no gap unless gaps are allowed.
    void find_sequence() {
        if (!is_pattern(path) || is_pipe(path)) return;
        numbers = frame_numbers(path);
        if (numbers.empty()) no_sequence_file();
        for (std::size_t i = 1; i < numbers.size() && !options.allow_gaps; ++i) {
            if (numbers[i] == numbers[i - 1] + 1) continue;
            const std::int64_t missing = static_cast<std::int64_t>(numbers.back()) - numbers.front() + 1 -
                                         static_cast<std::int64_t>(numbers.size());
            throw Failure("the picture sequence " + display_name(path) + " has no " +
                          display_name(frame_name(path, numbers[i - 1] + 1)) + ": of the numbers from " +
                          display_name(frame_name(path, numbers.front())) + " to " +
                          display_name(frame_name(path, numbers.back())) + ", " + std::to_string(missing) +
                          (missing == 1 ? " is" : " are") + " missing\n" + options.gap_advice);
        }
    }
    // A file of boxes that is cut short, told as such.
    void check_boxes() const {
        if (is_pipe(path) || is_pattern(path)) return;
        const std::optional<CutBox> cut = cut_box(path);
        if (!cut) return;
        throw Failure(display_name(path) + " is truncated: its " + cut->type + " box" +
                      (cut->type == "moov" ? ", which indexes its frames," : "") + " has " +
                      std::to_string(cut->present) + " of its " + std::to_string(cut->size) + " bytes\n" +
                      kCheckFileHint);
    }
    [[noreturn]] void no_sequence_file() const {
        throw Failure("cannot read the picture sequence " + display_name(path) + ": no file matches it");
    }

    // The next run of a sequence with gaps, once the demuxer has given the
    // one before it.
    void next_run() {
        pts_offset = packets_end != AV_NOPTS_VALUE ? packets_end : 0;
        avformat_close_input(&fmt);
        run_begin = run_end;
        open_container();
    }

    // The container and its best video stream. Only files and pipes are
    // opened, whatever the container names inside (a playlist, a list of
    // files); a pattern's files are found by number alone, never by glob.
    void open_container() {
        const std::string url = is_pipe(path) ? "pipe:0" : "file:" + path;
        fmt = avformat_alloc_context();
        if (!fmt) throw std::bad_alloc();
        fmt->interrupt_callback = kInterrupt;
        fmt->opaque = static_cast<ErrorListener*>(&demuxer);
        if (!ffmpeg_io_open()) throw std::bad_alloc();
        fmt->io_open = &Impl::open_callback;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
        av_dict_set(&options, "pattern_type", is_pattern(path) ? "sequence" : "none", 0);
        if (run_begin < numbers.size()) {
            av_dict_set_int(&options, "start_number", numbers[run_begin], 0);
            av_dict_set(&options, "start_number_range", "1", 0);
            for (run_end = run_begin + 1; run_end < numbers.size() && numbers[run_end] == numbers[run_end - 1] + 1;)
                ++run_end;
        }
        int rc = demux([&] {
            const int opened = avformat_open_input(&fmt, url.c_str(), nullptr, &options);
            av_dict_free(&options);
            return opened;
        });
        if (rc < 0) {
            if (stop_requested()) throw Interrupted();
            std::string why = error_text(rc);
            if (is_pattern(path) && rc == AVERROR(ENOENT)) no_sequence_file();
            check_boxes();
            throw Failure("cannot read " + display_name(path) + " as a picture or video: " + why +
                          "\nIs it a picture or video file, complete and in a format FFmpeg reads?");
        }
        const bool checked = !this->options.read_lists || this->options.check_listed;
        if (checked && is_concat(fmt->iformat)) check_concat(path, 0);
        if (checked && opens_files_unseen(fmt->iformat))
            throw UsageError(display_name(path) + " is a list of files to read (" + fmt->iformat->name +
                             ") whose files FFmpeg opens unseen, so fxhost cannot check that none of them is an "
                             "output it replaces\nMake one video of the files it names with ffmpeg, and read that.");
        rc = demux([&] { return avformat_find_stream_info(fmt, nullptr); });
        if (rc < 0) corrupt(rc);
        if (const std::string logged = demuxer.take(); !logged.empty())
            opened_damage += (opened_damage.empty() ? "" : "; ") + logged;
        int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) {
            check_boxes();
            throw Failure(display_name(path) + " holds no picture or video stream");
        }
        stream = fmt->streams[index];
    }

    void open_decoder() {
        const AVCodecParameters* par = stream->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            throw Failure(display_name(path) + ": no decoder for its " + avcodec_get_name(par->codec_id) + " video");
        check_extent(path, par->width, par->height);
        dec = avcodec_alloc_context3(codec);
        pkt = av_packet_alloc();
        if (!dec || !pkt) throw std::bad_alloc();
        int rc = avcodec_parameters_to_context(dec, par);
        if (rc < 0) corrupt(rc);
        dec->thread_count = 0;
        // A damaged frame is an error, not something to hide: the effects
        // are exact, and so should their input be. Checksums are checked
        // where the codec has them; some decoders only log what fails.
        dec->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
        // FFmpeg 5.1's MPEG-4 decoder, in frames on several threads, fails
        // its own assertion (decode.c: frame->buf[0]) and aborts the program
        // on damage that is an error: it decodes in slices only.
        if (par->codec_id == AV_CODEC_ID_MPEG4) dec->thread_type = FF_THREAD_SLICE;
        dec->pkt_timebase = stream->time_base;
        rc = avcodec_open2(dec, codec, nullptr);
        if (rc < 0) throw Failure(display_name(path) + ": cannot open its decoder: " + error_text(rc));
    }

    // How long a frame lasts, where it says it lasts longer or says
    // nothing (a container that tells one duration for all its frames, as
    // one joined from parts of different rates does, or guesses it from
    // the rate of the first frames): until the next one starts; the last
    // one until the end the container tells, else as long as the one
    // before it lasted.
    std::int64_t lasting(const Timing& t, const Timing* next, std::int64_t previous_pts) const {
        std::int64_t room = 0;
        if (next) {
            room = time_difference(next->pts, t.pts);
        } else if (const auto d = expected_duration()) {
            room = time_difference(time_sum(stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0, *d), t.pts);
        }
        if (room <= 0 && !next && previous_pts != AV_NOPTS_VALUE) room = time_difference(t.pts, previous_pts);
        if (room <= 0) return t.duration;
        return t.duration <= 0 || t.duration > room ? room : t.duration;
    }

    // Decodes the next frame into `frame`; false at the end of the input.
    bool decode(AVFrame* frame) {
        if (ended) return false;
        av_frame_unref(frame);
        for (;;) {
            int rc = avcodec_receive_frame(dec, frame);
            if (rc == 0) {
                take(frame);
                return true;
            }
            if (rc == AVERROR_EOF) {
                ended = true;
                check_complete();
                return false;
            }
            if (rc == AVERROR(EAGAIN)) {
                if (draining) {  // a decoder that neither ends nor gives frames
                    ended = true;
                    check_complete();
                    return false;
                }
                feed();
                continue;
            }
            // A frame that fails to decode; going on past it, the decoder
            // takes the next packet, but one that keeps failing stops the
            // read.
            if (stop_requested()) throw Interrupted();
            if (++failures_in_a_row > 100) corrupt(rc);
            std::int64_t pts = AV_NOPTS_VALUE;
            const std::string logged = failed_packet(pts);
            damage("is damaged at " + frame_at(frames + 1, pts) + ": " + decoder_error(rc, logged));
        }
    }

    // Decodes the frame after the one to give.
    void decode_ahead() {
        has_ahead = decode(ahead.frame);
        if (has_ahead) ahead_timing = {last_pts, last_duration, frames};
    }

    std::int64_t frame_duration() const {
        std::int64_t d = av_rescale_q(1, av_inv_q(frame_rate_of(stream)), stream->time_base);
        return d > 0 ? d : 1;
    }

    // The video's own duration in stream time base units, when known.
    std::optional<std::int64_t> expected_duration() const {
        if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) return stream->duration;
        if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, "DURATION", nullptr, 0)) {
            std::int64_t us = 0;
            if (av_parse_time(&us, e->value, 1) == 0 && us > 0)
                return av_rescale_q(us, AV_TIME_BASE_Q, stream->time_base);
        }
        if (fmt->nb_streams == 1 && fmt->duration > 0 && fmt->duration != AV_NOPTS_VALUE)
            return av_rescale_q(fmt->duration, AV_TIME_BASE_Q, stream->time_base);
        return std::nullopt;
    }

    // "frame 12 (at 1.100 s)": frames count from 1, in the order the
    // decoder gives them, or the container where no frame came out.
    std::string frame_at(std::int64_t number, std::int64_t ts) const {
        return "frame " + std::to_string(number) + place(number, ts);
    }

    // A packet whose frame never came out: said if something went wrong.
    void lost(PacketNote& note) {
        note.done = true;
        const std::string logged = note.errors.take();
        if (!logged.empty())
            damage("is damaged at " + frame_at(note.number + 1, note.pts) +
                   ", which the decoder leaves out: " + logged);
    }

    // What went wrong with the packet that failed: the oldest one the
    // decoder holds that something was logged for, which it gives up on.
    std::string failed_packet(std::int64_t& pts) {
        PacketNote* oldest = nullptr;
        for (PacketNote& n : notes)
            if (!n.done && n.errors.has_text() && (!oldest || n.number < oldest->number)) oldest = &n;
        if (!oldest) return "";
        oldest->done = true;
        pts = oldest->pts;
        return oldest->errors.take();
    }

    // An error code of the decoder, in its words where it logged them.
    std::string decoder_error(int rc, const std::string& logged) const {
        check_decoder_limit(logged);
        if (logged.empty()) return error_text(rc);
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, buf, sizeof buf);
        return std::string(buf) + " (" + logged + ")";
    }

    // Hands the next packet of the stream to the decoder: one read ahead
    // (skip_before's), else the container's next; or starts draining the
    // decoder at the end of the input.
    void feed() {
        std::int64_t number = 0;
        if (!read_ahead.empty()) {
            av_packet_move_ref(pkt, read_ahead.front().packet.get());
            number = read_ahead.front().number;
            read_ahead.pop_front();
        } else {
            const Read r = read_packet();
            if (r == Read::OtherStream) return;
            if (r == Read::End) {
                drain();
                return;
            }
            number = packets - 1;
        }
        PacketNote& note = notes[number % kNotes];
        if (!note.done) lost(note);
        note.number = number;
        note.pts = pkt->pts;
        note.done = false;
        note.errors.take();
        if (pkt->flags & AV_PKT_FLAG_CORRUPT) note.errors.add("the container marks its data as damaged");
        dec->opaque = static_cast<ErrorListener*>(&note.errors);
        const int rc = avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            if (stop_requested()) throw Interrupted();
            note.done = true;
            damage("is damaged at " + frame_at(note.number + 1, note.pts) + ": " +
                   decoder_error(rc, note.errors.take()));
        }
    }

    enum class Read { Packet, OtherStream, End };
    // Reads the next packet of the container into pkt, counted among the
    // stream's packets if it is one of them; End at the end of the input
    // and where it cannot be read on.
    Read read_packet() {
        if (input_ended) return Read::End;
        const std::int64_t before = packets, before_pts = packets_pts;
        // A sequence's demuxer reads one run; it may see files past it.
        if (!numbers.empty() && packets == static_cast<std::int64_t>(run_end)) {
            if (run_end == numbers.size()) return end_of_input();
            next_run();
        }
        int rc = demux([&] { return av_read_frame(fmt, pkt); });
        // What the demuxer logged while it read on: damage where it stands,
        // in the packet it gave last if it marked that one as damaged.
        const std::string logged = demuxer.take();
        if (!logged.empty())
            damage("is damaged or truncated " +
                   (last_packet_damaged ? "at " + frame_at(before, before_pts) : after(before, before_pts)) + ": " +
                   logged);
        if (rc == AVERROR_EOF) return end_of_input();
        if (rc < 0) {
            if (stop_requested()) throw Interrupted();
            // What cannot be read cannot be read on from either.
            damage("cannot be read on " + after(before, before_pts) + ": " + error_text(rc));
            return end_of_input();
        }
        if (pkt->stream_index != stream->index) {
            av_packet_unref(pkt);
            return Read::OtherStream;
        }
        if (pts_offset != 0) {
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = time_sum(pkt->pts, pts_offset);
            if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = time_sum(pkt->dts, pts_offset);
        }
        ++packets;
        last_packet_damaged = pkt->flags & AV_PKT_FLAG_CORRUPT;
        const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (ts != AV_NOPTS_VALUE) {
            packets_pts = packets_pts == AV_NOPTS_VALUE ? ts : std::max(packets_pts, ts);
            const std::int64_t end = time_sum(ts, std::max<std::int64_t>(pkt->duration, 1));
            packets_end = packets_end == AV_NOPTS_VALUE ? end : std::max(packets_end, end);
        }
        return Read::Packet;
    }
    Read end_of_input() {
        input_ended = true;
        return Read::End;
    }

    // Whether the frames before a keyframe can be left undecoded, the
    // keyframe's index told by the packets before it: the container times
    // each packet, and the codec makes one frame of each. MPEG transport
    // and program streams may carry the two fields of a frame in packets
    // of their own, and often begin in the middle of a group of pictures;
    // a stream without a container has its timestamps made up as it is
    // decoded (it has none in its packets). Other codecs may hold frames
    // that are never shown (VP8, MPEG-4 part 2's packed B-frames).
    bool frames_can_be_skipped() const {
        if (fmt->iformat->flags & AVFMT_NOTIMESTAMPS) return false;
        for (const char* name : {"mpegts", "mpegtsraw", "mpeg", "mpegvideo"})
            if (std::strcmp(fmt->iformat->name, name) == 0) return false;
        const AVCodecDescriptor* d = avcodec_descriptor_get(stream->codecpar->codec_id);
        if (!d) return false;
        // Reordered frames are found out of place only once decoded, and a
        // stream cannot be read again from its start.
        if ((d->props & AV_CODEC_PROP_REORDER) && is_pipe(path)) return false;
        if (d->props & AV_CODEC_PROP_INTRA_ONLY) return true;
        return d->id == AV_CODEC_ID_FFV1 || d->id == AV_CODEC_ID_H264 || d->id == AV_CODEC_ID_HEVC;
    }

    // Whether a keyframe's packet refreshes the decoder entirely: an H.264
    // or HEVC one must hold an IDR picture, since the pictures after any
    // other may still refer to those before it (an open group of pictures,
    // whose keyframe the container marks all the same). Its units come
    // with their sizes in front (as the codec's configuration record in
    // the extradata tells) or after start codes.
    bool refreshes(const AVPacket& p) const {
        const AVCodecParameters* par = stream->codecpar;
        const bool h264 = par->codec_id == AV_CODEC_ID_H264;
        if (!h264 && par->codec_id != AV_CODEC_ID_HEVC) return true;
        const auto idr = [&](std::uint8_t header) {
            const int type = h264 ? header & 0x1F : (header >> 1) & 0x3F;
            return h264 ? type == 5 : type == 19 || type == 20;
        };
        const std::uint8_t* data = p.data;
        const std::size_t size = static_cast<std::size_t>(p.size);
        const std::uint8_t* extra = par->extradata;
        const bool sized = extra && extra[0] == 1 && par->extradata_size >= (h264 ? 5 : 23);
        if (sized) {
            const std::size_t length_size = (extra[h264 ? 4 : 21] & 3) + 1;
            for (std::size_t at = 0; at + length_size < size;) {
                std::size_t n = 0;
                for (std::size_t i = 0; i < length_size; ++i) n = n << 8 | data[at + i];
                at += length_size;
                if (n == 0 || n > size - at) return false;
                if (idr(data[at])) return true;
                at += n;
            }
            return false;
        }
        for (std::size_t at = 0; at + 3 < size; ++at)
            if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && idr(data[at + 3])) return true;
        return false;
    }

    // The most frames H.264 and HEVC decoders may reorder, and the most the
    // packets read ahead may hold; a longer group of pictures is decoded.
    static constexpr std::int64_t kMostReordered = 16;
    static constexpr std::size_t kMostReadAhead = 64u << 20;

    // A keyframe where decoding may start: its packet's place, its
    // timestamp, the latest timestamp of the packets before it.
    struct Start {
        std::int64_t number = 0, pts = AV_NOPTS_VALUE, before = AV_NOPTS_VALUE;
    };
    Start start;

    // Reads the packets up to frame `first` (and those a decoder may
    // reorder around a keyframe), keeping those from the last keyframe
    // at or before it for the decoder; returns that keyframe's frame. A
    // keyframe at packet n is frame n when every packet before it starts
    // earlier and every one after it later: then decoding from it gives
    // the frames from n on as decoding the whole stream does.
    std::int64_t skip_before(std::int64_t first) {
        if (first <= 0 || primed || packets > 0 || !frames_can_be_skipped()) return 0;
        const bool reorders = avcodec_descriptor_get(stream->codecpar->codec_id)->props & AV_CODEC_PROP_REORDER;
        const std::int64_t reordered =
            reorders ? std::max<std::int64_t>(kMostReordered, stream->codecpar->video_delay) : 0;
        const int damage_before = damage_told;
        std::vector<Start> open;  // keyframes whose following packets are still to be read
        std::int64_t latest = AV_NOPTS_VALUE;
        std::size_t held = 0;
        const auto take = [&](const Start& s) {
            start = s;
            while (read_ahead.front().number < s.number) {
                held -= static_cast<std::size_t>(read_ahead.front().packet->size);
                read_ahead.pop_front();
            }
        };
        bool usable = true;
        while (usable && (packets <= first || !open.empty())) {
            const Read r = read_packet();
            if (r == Read::OtherStream) continue;
            if (r == Read::End) break;
            ReadAhead a{std::unique_ptr<AVPacket, PacketFree>(av_packet_alloc()), packets - 1};
            if (!a.packet) throw std::bad_alloc();
            av_packet_move_ref(a.packet.get(), pkt);
            const AVPacket& p = *a.packet;
            read_ahead.push_back(std::move(a));
            held += static_cast<std::size_t>(p.size);
            const std::int64_t number = read_ahead.back().number;
            // Damage, a frame the container leaves out, one it does not
            // time: decoded as they come, from the start taken so far.
            usable = p.pts != AV_NOPTS_VALUE && !(p.flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT)) &&
                     damage_told == damage_before && held <= kMostReadAhead;
            if (!usable) break;
            std::erase_if(open, [&](const Start& s) { return p.pts <= s.pts; });
            while (!open.empty() && number - open.front().number >= reordered) {
                take(open.front());
                open.erase(open.begin());
            }
            const bool key =
                (p.flags & AV_PKT_FLAG_KEY) && (latest == AV_NOPTS_VALUE || p.pts > latest) && refreshes(p);
            if (key && number <= first) {
                open.push_back({number, p.pts, latest});
                if (reordered == 0) {
                    take(open.back());
                    open.clear();
                }
            }
            latest = latest == AV_NOPTS_VALUE ? p.pts : std::max(latest, p.pts);
            // The whole stream's first frames must be those of its first
            // packet on, or the frames' count is not the packets'.
            if (number >= reordered && start.pts == AV_NOPTS_VALUE) break;
        }
        const bool first_is_a_start = start.pts != AV_NOPTS_VALUE || (!open.empty() && open.front().number == 0);
        if (usable && input_ended && first_is_a_start)
            for (const Start& s : open) take(s);  // nothing follows them
        if (start.number == 0) return 0;
        frames = start.number;
        given = {start.before, 0, start.number};
        next_pts = start.pts;
        return start.number;
    }

    // Whether the first frame decoded after skip_before is the keyframe's.
    bool starts_at_the_keyframe() {
        primed = true;
        decode_ahead();
        return has_ahead && ahead_timing.pts == start.pts && ahead_timing.number == start.number + 1;
    }

    void drain() {
        draining = true;
        int rc = avcodec_send_packet(dec, nullptr);
        if (rc < 0 && rc != AVERROR_EOF) {
            // A decoder with threads tells a packet's failure with the
            // packet after it, here the end, in the words logged for it.
            std::int64_t pts = AV_NOPTS_VALUE;
            const std::string logged = failed_packet(pts);
            if (logged.empty()) corrupt(rc);
            damage("is corrupt or truncated at " + frame_at(frames + 1, pts) + ": " + decoder_error(rc, logged));
            rc = avcodec_send_packet(dec, nullptr);
            if (rc < 0 && rc != AVERROR_EOF) corrupt(rc);
        }
    }

    // The note of the packet the frame came from: the one of its timestamp,
    // else the oldest still open.
    PacketNote* note_of(const AVFrame* frame) {
        PacketNote* oldest = nullptr;
        for (PacketNote& n : notes) {
            if (n.done) continue;
            if (frame->pts != AV_NOPTS_VALUE && n.pts == frame->pts) return &n;
            if (!oldest || n.number < oldest->number) oldest = &n;
        }
        return frame->pts == AV_NOPTS_VALUE ? oldest : nullptr;
    }

    // A decoded frame: its timestamps, and what went wrong in it.
    void take(const AVFrame* frame) {
        check_extent(path, frame->width, frame->height);
        failures_in_a_row = 0;
        std::int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = next_pts;
        last_pts = ts;
        last_duration = std::max<std::int64_t>(duration_of(frame), 0);
        next_pts = ts + (last_duration > 0 ? last_duration : frame_duration());
        ++frames;

        std::string what;
        if (PacketNote* note = note_of(frame)) {
            note->done = true;
            what = note->errors.take();
        }
        auto add = [&](const char* why) { what += (what.empty() ? "" : "; ") + std::string(why); };
        if (frame->decode_error_flags & FF_DECODE_ERROR_INVALID_BITSTREAM) add("its data is invalid");
        if (frame->decode_error_flags & FF_DECODE_ERROR_MISSING_REFERENCE) add("a frame it refers to is missing");
        if (frame->decode_error_flags & FF_DECODE_ERROR_CONCEALMENT_ACTIVE) add("the decoder concealed errors");
        if (frame->decode_error_flags & FF_DECODE_ERROR_DECODE_SLICES) add("slices of it failed");
        if (frame->flags & AV_FRAME_FLAG_CORRUPT) add("the decoder marks it as corrupt");
        if (!what.empty()) damage("is damaged at " + frame_at(frames, ts) + ": " + what);
        tell_reduction(frame);
    }

    // Said once for an input, each: what the planes leave out of its frames.
    void tell_reduction(const AVFrame* frame) {
        if (alpha_told && depth_told) return;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        if (!d) return;
        const int depth = depth_of(d);
        const bool deep = !depth_told && depth > 8;
        const bool alpha = !alpha_told && has_alpha(frame, d);
        if (!deep && !alpha) return;
        depth_told = depth_told || deep;
        alpha_told = alpha_told || alpha;
        const std::string bits = std::to_string(depth) + " bits per sample";
        const std::string what = alpha && deep ? "an alpha channel and " + bits : alpha ? "an alpha channel" : bits;
        std::string done = alpha ? "the alpha channel is left out" : "";
        if (deep) done += (done.empty() ? "" : " and ") + std::string("each sample is reduced to 8 bits");
        warn(display_name(path) + " has " + what + " (" + d->name + "); the effects take 8-bit " +
             (layout == Layout::Rgb ? "colour" : "grey levels") + " without alpha, so " + done);
    }

    // Whether the container holds the frames it lists: a packet for each,
    // or, where each tick of the time base is a frame (AVI), a tick for
    // each, since such a container leaves out the frames that only repeat
    // the one before.
    bool holds_listed_frames() const {
        const std::int64_t listed = stream->nb_frames;
        if (listed <= 0 || packets >= listed) return true;
        const bool ticks_are_frames =
            stream->avg_frame_rate.num > 0 && av_cmp_q(av_inv_q(stream->time_base), stream->avg_frame_rate) == 0;
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        return ticks_are_frames && packets_end != AV_NOPTS_VALUE && packets_end - start >= listed;
    }

    // At the end of the input: damage found only now, and whether the
    // container holds what it says it does. Demuxers meet a file cut off
    // between two packets as an ordinary end of file.
    void check_complete() {
        for (PacketNote& n : notes)
            if (!n.done) lost(n);
        if (frames == 0)
            throw Failure(display_name(path) + " holds no picture: it is empty, damaged or truncated\n" +
                          kCheckFileHint);
        if (!opened_damage.empty())
            damage("is damaged or truncated: " + opened_damage + "; its frames end with " + frame_at(frames, last_pts));
        if (!holds_listed_frames())
            damage("is truncated: it ends " + after(packets, packets_pts) + ", but its container lists " +
                   std::to_string(stream->nb_frames) + " frames");
    }
};

std::unique_ptr<Reader::Impl> Reader::open_impl(const std::string& path, Layout layout, const ReadOptions& options) {
    auto m = std::make_unique<Reader::Impl>();
    m->path = path;
    m->layout = layout;
    m->options = options;
    ErrorScope scope;
    m->check_input();
    m->find_sequence();
    m->open_container();
    m->open_decoder();
    return m;
}

Reader::Reader(const std::string& path, Layout layout, const ReadOptions& options)
    : impl_(open_impl(path, layout, options)) {}

std::int64_t Reader::skip_before(std::int64_t index) {
    ErrorScope scope;
    const std::int64_t start = impl_->skip_before(index);
    if (start == 0 || impl_->starts_at_the_keyframe()) return start;
    // A frame the decoder gives ahead of the keyframe's, or none: the
    // frames are counted as they are decoded, from the start.
    if (is_pipe(impl_->path))
        throw Failure(display_name(impl_->path) + " does not start at its keyframe at frame " +
                      std::to_string(start + 1) + " as its packets tell; fxhost cannot read a stream again\n" +
                      "Save it to a file, and read that.");
    impl_ = open_impl(impl_->path, impl_->layout, impl_->options);
    return 0;
}

Reader::~Reader() = default;

bool Reader::read(Picture& pic) {
    if (!read(impl_->scratch)) return false;
    impl_->scratch.to_picture(pic);
    return true;
}

bool Reader::read(DecodedFrame& out) {
    Impl& m = *impl_;
    ErrorScope scope;
    if (!m.primed) {
        m.primed = true;
        m.decode_ahead();
    }
    if (!m.has_ahead) return false;
    out.impl_->layout = m.layout;
    out.impl_->path = m.path;
    av_frame_unref(out.impl_->frame);
    av_frame_move_ref(out.impl_->frame, m.ahead.frame);
    const std::int64_t previous_pts = m.given.number > 0 ? m.given.pts : AV_NOPTS_VALUE;
    m.given = m.ahead_timing;
    m.decode_ahead();
    m.given.duration = m.lasting(m.given, m.has_ahead ? &m.ahead_timing : nullptr, previous_pts);
    return true;
}

const std::string& Reader::path() const { return impl_->path; }

std::optional<std::int64_t> Reader::frame_count() const {
    const Impl& m = *impl_;
    if (!m.numbers.empty()) return static_cast<std::int64_t>(m.numbers.size());
    if (m.stream->nb_frames > 0) return m.stream->nb_frames;
    if (auto d = m.expected_duration()) {
        std::int64_t n = (*d + m.frame_duration() / 2) / m.frame_duration();
        if (n > 0) return n;
    }
    return std::nullopt;
}

Rational Reader::time_base() const { return {impl_->stream->time_base.num, impl_->stream->time_base.den}; }

Rational Reader::frame_rate() const {
    AVRational r = impl_->stream->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = frame_rate_of(impl_->stream);
    return {r.num, r.den};
}

std::int64_t Reader::pts() const { return impl_->given.pts; }
std::int64_t Reader::duration() const { return impl_->given.duration; }
std::string Reader::frame() const { return impl_->frame_at(impl_->given.number, impl_->given.pts); }

Picture read_picture(const std::string& path, Layout layout) {
    Reader reader(path, layout);
    Picture pic;
    if (!reader.read(pic)) throw Failure(display_name(path) + " holds no picture");
    return pic;
}

}  // namespace planefx::media
