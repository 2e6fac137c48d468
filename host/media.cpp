#include "media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "errors.h"

namespace fs = std::filesystem;

namespace planefx::host {

// ---------------------------------------------------------------------------
// FFmpeg's messages

namespace {

std::mutex log_mutex;
bool log_verbose = false;
std::string last_log_error;

void log_callback(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_ERROR && !(log_verbose && level <= AV_LOG_INFO)) return;
    char line[1024];
    int prefix = 0;
    av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
    // "png: chunk too big", without the context's address.
    std::string text = line;
    if (avcl) {
        const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
        if (cls && cls->item_name) text = std::string(cls->item_name(avcl)) + ": " + text;
    }
    std::lock_guard lock(log_mutex);
    if (log_verbose) std::fputs(text.c_str(), stderr);
    if (level <= AV_LOG_ERROR) {
        last_log_error = text;
        while (!last_log_error.empty() && (last_log_error.back() == '\n' || last_log_error.back() == ' '))
            last_log_error.pop_back();
    }
}

struct LogSetup {
    LogSetup() { av_log_set_callback(log_callback); }
};
const LogSetup log_setup;

void forget_log() {
    std::lock_guard lock(log_mutex);
    last_log_error.clear();
}

// FFmpeg's error text, with what the library logged last if it adds anything.
std::string av_error(int rc) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    std::string s = buf;
    std::lock_guard lock(log_mutex);
    if (!last_log_error.empty() && last_log_error.find(s) == std::string::npos) s += " (" + last_log_error + ")";
    return s;
}

bool is_pipe(const std::string& path) { return path == "-"; }
bool is_pattern(const std::string& path) { return path.find('%') != std::string::npos; }

const char* kSizeHint = "Scale it down first, e.g. ffmpeg -i IN -vf scale=1920:-2 OUT.";

void check_extent(const std::string& path, int width, int height) {
    if (width > kMaxExtent || height > kMaxExtent)
        throw UsageError(display_name(path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels; the effects take at most " + std::to_string(kMaxExtent) + " in each direction\n" +
                         kSizeHint);
}

// Sources of the planes in FFmpeg's planar RGB order: green, blue, red.
void gbrp_planes(const Picture& pic, const std::uint8_t* data[4], int linesize[4]) {
    data[0] = pic.g();
    data[1] = pic.b();
    data[2] = pic.r();
    data[3] = nullptr;
    linesize[0] = linesize[1] = linesize[2] = pic.pitch();
    linesize[3] = 0;
}

constexpr int kSwsFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;

bool is_yuv(AVPixelFormat f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

}  // namespace

namespace {
std::atomic<bool> stop_flag{false};

// FFmpeg asks this while it waits for input or output, so a signal can
// stop a run that waits on a pipe.
extern "C" int interrupt_callback(void*) { return stop_flag ? 1 : 0; }
const AVIOInterruptCB kInterrupt = {interrupt_callback, nullptr};
}  // namespace

bool stop_requested() { return stop_flag; }
void request_stop(bool stop) { stop_flag = stop; }

void set_media_verbose(bool verbose) {
    std::lock_guard lock(log_mutex);
    log_verbose = verbose;
}

std::string display_name(const std::string& path, bool output) {
    if (is_pipe(path)) return output ? "standard output" : "standard input";
    return "'" + path + "'";
}

// ---------------------------------------------------------------------------
// Decoded frames

struct DecodedFrame::Impl {
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    Layout layout = Layout::Rgb;
    std::string path;
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
    }
};

DecodedFrame::DecodedFrame() : impl_(std::make_unique<Impl>()) {
    if (!impl_->frame) throw std::bad_alloc();
}
DecodedFrame::~DecodedFrame() = default;

int DecodedFrame::width() const { return impl_->frame->width; }
int DecodedFrame::height() const { return impl_->frame->height; }

void DecodedFrame::allocate(Picture& pic) const {
    const int w = width(), h = height();
    if (pic.empty() || pic.width() != w || pic.height() != h)
        pic = impl_->layout == Layout::Rgb ? Picture::rgb(w, h) : Picture::grey(w, h, w);
}

void DecodedFrame::to_picture(Picture& pic) {
    Impl& m = *impl_;
    AVFrame* frame = m.frame;
    const int w = frame->width, h = frame->height;
    allocate(pic);
    const AVPixelFormat src = static_cast<AVPixelFormat>(frame->format);
    const AVPixelFormat dst = m.layout == Layout::Rgb ? AV_PIX_FMT_GBRP : AV_PIX_FMT_GRAY8;
    std::uint8_t* out[4] = {};
    int out_lines[4] = {};
    if (m.layout == Layout::Rgb) {
        out[0] = pic.g();
        out[1] = pic.b();
        out[2] = pic.r();
        out_lines[0] = out_lines[1] = out_lines[2] = pic.pitch();
    } else {
        out[0] = pic.plane(0);
        out_lines[0] = pic.pitch();
    }
    if (src == dst) {
        for (int i = 0; i < pic.planes(); ++i)
            av_image_copy_plane(out[i], out_lines[i], frame->data[i], frame->linesize[i], w, h);
    } else {
        m.sws = sws_getCachedContext(m.sws, w, h, src, w, h, dst, kSwsFlags, nullptr, nullptr, nullptr);
        if (!m.sws)
            throw Failure(display_name(m.path) + ": cannot convert its pixel format " +
                          (av_get_pix_fmt_name(src) ? av_get_pix_fmt_name(src) : "?") + " to planar RGB");
        if (is_yuv(src)) {
            // Honour the colour matrix and range the stream declares.
            int cs = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : SWS_CS_DEFAULT;
            int full = frame->color_range == AVCOL_RANGE_JPEG;
            int *inv_table, *table, src_range, dst_range, brightness, contrast, saturation;
            if (sws_getColorspaceDetails(m.sws, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                                         &saturation) >= 0) {
                sws_setColorspaceDetails(m.sws, sws_getCoefficients(cs), full || src_range, table, dst_range,
                                         brightness, contrast, saturation);
            }
        }
        sws_scale(m.sws, frame->data, frame->linesize, 0, h, out, out_lines);
    }
    av_frame_unref(frame);
}

// ---------------------------------------------------------------------------
// Reader

struct Reader::Impl {
    std::string path;
    Layout layout;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* pkt = nullptr;
    DecodedFrame scratch;  // for read(Picture&)
    bool draining = false;
    bool ended = false;
    std::int64_t frames = 0;
    std::int64_t last_pts = 0;
    std::int64_t next_pts = 0;

    ~Impl() {
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    [[noreturn]] void corrupt(int rc) const {
        if (stop_requested()) throw Interrupted();
        throw Failure(display_name(path) + " is corrupt or truncated: " + av_error(rc) +
                      "\nCheck the file, e.g. with ffmpeg -v error -i FILE -f null -");
    }

    std::int64_t frame_duration() const {
        AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
        std::int64_t d = av_rescale_q(1, av_inv_q(rate), stream->time_base);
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

    // Demuxers meet a cut-off file as an ordinary end of file; the frames
    // the container promised tell the difference.
    void check_complete() const {
        if (frames == 0)
            throw Failure(display_name(path) +
                          " holds no picture: it is empty, corrupt or truncated\n"
                          "Check the file, e.g. with ffmpeg -v error -i FILE -f null -");
        auto truncated = [&](const std::string& what) {
            throw Failure(display_name(path) + " is truncated: " + what +
                          "\nCheck the file, or cut it cleanly with ffmpeg.");
        };
        if (stream->nb_frames > 0 && frames < stream->nb_frames)
            truncated("it ended after " + std::to_string(frames) + " of its " + std::to_string(stream->nb_frames) +
                      " frames");
        if (stream->nb_frames > 0) return;
        if (auto expected = expected_duration()) {
            std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            std::int64_t end = last_pts - start + frame_duration();
            if (end + frame_duration() * 3 / 2 < *expected) {
                double got = static_cast<double>(end) * av_q2d(stream->time_base);
                double want = static_cast<double>(*expected) * av_q2d(stream->time_base);
                char buf[128];
                std::snprintf(buf, sizeof buf, "its frames end at %.2f s, but it says it lasts %.2f s", got, want);
                truncated(buf);
            }
        }
    }
};

Reader::Reader(const std::string& path, Layout layout) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.path = path;
    m.layout = layout;
    forget_log();
    if (!is_pipe(path) && !is_pattern(path)) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            throw Failure("cannot read " + display_name(path) + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw Failure(display_name(path) + " is a directory, not a picture or video");
        if (access(path.c_str(), R_OK) != 0)
            throw Failure("cannot read " + display_name(path) + ": " + std::strerror(errno));
        if (st.st_size == 0) throw Failure(display_name(path) + " is empty");
    }
    if (is_pipe(path) && isatty(STDIN_FILENO))
        throw UsageError(
            "refusing to read video from the terminal\nPipe a video into fxhost, e.g. ffmpeg -i IN "
            "-c:v rawvideo -f nut - | fxhost ...");
    const std::string url = is_pipe(path) ? "pipe:0" : path;
    m.fmt = avformat_alloc_context();
    if (!m.fmt) throw std::bad_alloc();
    m.fmt->interrupt_callback = kInterrupt;
    int rc = avformat_open_input(&m.fmt, url.c_str(), nullptr, nullptr);
    if (rc < 0) {
        if (stop_requested()) throw Interrupted();
        std::string why = av_error(rc);
        if (is_pattern(path) && rc == AVERROR(ENOENT))
            throw Failure("cannot read the picture sequence " + display_name(path) + ": no file matches it");
        throw Failure("cannot read " + display_name(path) + " as a picture or video: " + why +
                      "\nIs it a picture or video file, complete and in a format FFmpeg reads?");
    }
    rc = avformat_find_stream_info(m.fmt, nullptr);
    if (rc < 0) m.corrupt(rc);
    int index = av_find_best_stream(m.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw Failure(display_name(path) + " holds no picture or video stream");
    m.stream = m.fmt->streams[index];
    const AVCodecParameters* par = m.stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        throw Failure(display_name(path) + ": no decoder for its " + avcodec_get_name(par->codec_id) + " video");
    check_extent(path, par->width, par->height);
    m.dec = avcodec_alloc_context3(codec);
    m.pkt = av_packet_alloc();
    if (!m.dec || !m.pkt) throw std::bad_alloc();
    rc = avcodec_parameters_to_context(m.dec, par);
    if (rc < 0) m.corrupt(rc);
    m.dec->thread_count = 0;
    // A damaged frame is an error, not something to hide: the effects are
    // exact, and so should their input be.
    m.dec->err_recognition |= AV_EF_EXPLODE;
    m.dec->pkt_timebase = m.stream->time_base;
    rc = avcodec_open2(m.dec, codec, nullptr);
    if (rc < 0) throw Failure(display_name(path) + ": cannot open its decoder: " + av_error(rc));
}

Reader::~Reader() = default;

bool Reader::read(Picture& pic) {
    if (!read(impl_->scratch)) return false;
    impl_->scratch.to_picture(pic);
    return true;
}

bool Reader::read(DecodedFrame& out) {
    Impl& m = *impl_;
    if (m.ended) return false;
    AVFrame* frame = out.impl_->frame;
    out.impl_->layout = m.layout;
    out.impl_->path = m.path;
    av_frame_unref(frame);
    for (;;) {
        int rc = avcodec_receive_frame(m.dec, frame);
        if (rc == 0) {
            check_extent(m.path, frame->width, frame->height);
            std::int64_t ts = frame->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE) ts = m.next_pts;
            m.last_pts = ts;
            m.next_pts = ts + m.frame_duration();
            ++m.frames;
            return true;
        }
        if (rc == AVERROR_EOF) {
            m.ended = true;
            m.check_complete();
            return false;
        }
        if (rc != AVERROR(EAGAIN)) m.corrupt(rc);
        rc = av_read_frame(m.fmt, m.pkt);
        if (rc == AVERROR_EOF) {
            m.draining = true;
            rc = avcodec_send_packet(m.dec, nullptr);
            if (rc < 0 && rc != AVERROR_EOF) m.corrupt(rc);
            continue;
        }
        if (rc < 0) m.corrupt(rc);
        if (m.pkt->stream_index != m.stream->index) {
            av_packet_unref(m.pkt);
            continue;
        }
        rc = avcodec_send_packet(m.dec, m.pkt);
        av_packet_unref(m.pkt);
        if (rc < 0) m.corrupt(rc);
    }
}

const std::string& Reader::path() const { return impl_->path; }

std::optional<std::int64_t> Reader::frame_count() const {
    const Impl& m = *impl_;
    if (m.stream->nb_frames > 0) return m.stream->nb_frames;
    if (auto d = m.expected_duration()) {
        std::int64_t n = (*d + m.frame_duration() / 2) / m.frame_duration();
        if (n > 0) return n;
    }
    return std::nullopt;
}

Rational Reader::time_base() const { return {impl_->stream->time_base.num, impl_->stream->time_base.den}; }

Rational Reader::frame_rate() const {
    AVRational r = impl_->stream->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = impl_->stream->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = {25, 1};
    return {r.num, r.den};
}

std::int64_t Reader::pts() const { return impl_->last_pts; }

// ---------------------------------------------------------------------------
// Writer

namespace {

// Encoders tried, in order, for a container that has no picture format of
// its own: each stores planar RGB without loss.
struct LosslessChoice {
    const char* encoder;
    const char* option;
    const char* value;
};
constexpr LosslessChoice kLossless[] = {
    {"ffv1", nullptr, nullptr},  // options by picture size, see ffv1_options
    {"libx264rgb", "qp", "0"},
    {"libvpx-vp9", "lossless", "1"},
    {"libwebp", "lossless", "1"},
};

bool is_still_format(const AVOutputFormat* f) {
    return std::strcmp(f->name, "image2") == 0 || std::strcmp(f->name, "image2pipe") == 0 ||
           std::strcmp(f->name, "apng") == 0;
}

bool is_special_file(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

std::string temp_template(const fs::path& target) {
    fs::path dir = target.parent_path();
    std::string name = "." + target.filename().string() + ".fxhost-XXXXXX";
    return (dir.empty() ? fs::path(name) : dir / name).string();
}

}  // namespace

struct Writer::Impl {
    OutputSettings settings;
    AVRational in_tb{1, 25};
    AVRational rate{25, 1};
    const AVOutputFormat* ofmt = nullptr;
    const AVCodec* codec = nullptr;
    AVDictionary* codec_opts = nullptr;
    AVFormatContext* mux = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    AVPacket* pkt = nullptr;
    EncoderFrame scratch;      // for write(const Picture&)
    std::string temp;          // the temporary file, empty when writing directly
    bool single_file = false;  // one picture in one file
    bool started = false;
    bool finished = false;
    std::int64_t frames = 0;
    std::int64_t last_pts = AV_NOPTS_VALUE;
    int width = 0, height = 0;

    ~Impl() {
        if (mux && mux->pb && !(ofmt->flags & AVFMT_NOFILE)) avio_closep(&mux->pb);
        avformat_free_context(mux);
        av_packet_free(&pkt);
        avcodec_free_context(&enc);
        av_dict_free(&codec_opts);
        if (!finished && !temp.empty()) std::remove(temp.c_str());
    }

    [[noreturn]] void fail(const std::string& what, int rc) const {
        if (stop_requested()) throw Interrupted();
        throw Failure("cannot write " + display_name(settings.path, true) + ": " + what + ": " + av_error(rc));
    }

    void choose_format() {
        const std::string& path = settings.path;
        if (!settings.format.empty()) {
            ofmt = av_guess_format(settings.format.c_str(), nullptr, nullptr);
            if (!ofmt)
                throw UsageError("--format: unknown container format '" + settings.format +
                                 "'\nffmpeg -muxers lists them (e.g. matroska, nut, mp4, image2).");
        } else if (is_pipe(path)) {
            ofmt = av_guess_format("nut", nullptr, nullptr);
        } else {
            ofmt = av_guess_format(nullptr, path.c_str(), nullptr);
            if (!ofmt)
                throw UsageError("cannot tell which format to write from the name " + display_name(path, true) +
                                 "\nEnd it in .png, .mkv, .mp4 or the like, or give --format NAME.");
        }
        if (is_pipe(path) && (ofmt->flags & AVFMT_NOFILE))
            throw UsageError("the " + std::string(ofmt->name) + " format cannot be written to a pipe");
        if (is_pipe(path) && std::strcmp(ofmt->name, "image2") == 0)
            ofmt = av_guess_format("image2pipe", nullptr, nullptr);
    }

    void choose_codec() {
        const std::string& path = settings.path;
        if (!settings.codec.empty()) {
            codec = avcodec_find_encoder_by_name(settings.codec.c_str());
            if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
                throw UsageError("--codec: no video encoder named '" + settings.codec +
                                 "'\nffmpeg -encoders lists them (e.g. ffv1, libx264rgb, png).");
            if (avformat_query_codec(ofmt, codec->id, FF_COMPLIANCE_NORMAL) == 0)
                throw UsageError("--codec: the " + std::string(ofmt->name) + " format cannot hold " + codec->name +
                                 " video\nChoose another codec, or another container (.mkv holds most).");
            return;
        }
        if (is_pipe(path) && settings.format.empty()) {
            // Raw planes: the cheapest lossless way through a pipe.
            codec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
        } else if (is_still_format(ofmt)) {
            AVCodecID id = std::strcmp(ofmt->name, "apng") == 0
                               ? AV_CODEC_ID_APNG
                               : av_guess_codec(ofmt, nullptr, is_pipe(path) ? "x.png" : path.c_str(), nullptr,
                                                AVMEDIA_TYPE_VIDEO);
            codec = avcodec_find_encoder(id);
        } else {
            for (const LosslessChoice& c : kLossless) {
                const AVCodec* cand = avcodec_find_encoder_by_name(c.encoder);
                if (cand && avformat_query_codec(ofmt, cand->id, FF_COMPLIANCE_NORMAL) == 1) {
                    codec = cand;
                    if (c.option) av_dict_set(&codec_opts, c.option, c.value, 0);
                    break;
                }
            }
            if (!codec) {
                codec = avcodec_find_encoder(ofmt->video_codec);
                if (codec)
                    std::fprintf(stderr, "fxhost: warning: %s cannot hold the pictures without loss; writing %s\n",
                                 display_name(path, true).c_str(), codec->name);
            }
        }
        if (!codec)
            throw UsageError("cannot write pictures to " + display_name(path, true) + ": the " + ofmt->name +
                             " format has no video encoder\nGive --codec NAME or another file name.");
    }

    void open_output() {
        const std::string& path = settings.path;
        single_file = std::strcmp(ofmt->name, "image2") == 0 && !is_pattern(path);
        std::string url = path;
        if (is_pipe(path)) {
            if (isatty(STDOUT_FILENO))
                throw UsageError(
                    "refusing to write video to the terminal\nRedirect the output (> out.nut) or pipe it "
                    "into another program.");
            url = "pipe:1";
        } else if (is_special_file(path)) {
            // A device or a named pipe (/dev/null, a FIFO) is written as it
            // is: renaming a file over it would replace it.
        } else if (!(ofmt->flags & AVFMT_NOFILE) || single_file) {
            std::error_code ec;
            if (fs::is_directory(path, ec))
                throw Failure("cannot write " + display_name(path, true) + ": it is a directory");
            std::string tmpl = temp_template(path);
            int fd = mkstemp(tmpl.data());
            if (fd < 0) throw Failure("cannot write " + display_name(path, true) + ": " + std::strerror(errno));
            // mkstemp makes the file private; the result should get the
            // permissions any new file of the user gets.
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
            close(fd);
            temp = tmpl;
            url = tmpl;
        } else {
            // A picture sequence: the muxer writes one file per frame, each
            // to a temporary name first.
            fs::path dir = fs::path(path).parent_path();
            std::error_code ec;
            if (!dir.empty() && !fs::is_directory(dir, ec))
                throw Failure("cannot write " + display_name(path, true) + ": no directory " +
                              display_name(dir.string()));
            if (access(dir.empty() ? "." : dir.c_str(), W_OK) != 0)
                throw Failure("cannot write " + display_name(path, true) + ": " + std::strerror(errno));
        }
        int rc = avformat_alloc_output_context2(&mux, ofmt, nullptr, url.c_str());
        if (rc < 0) fail("cannot set up the " + std::string(ofmt->name) + " format", rc);
        mux->flags |= AVFMT_FLAG_BITEXACT;
        mux->interrupt_callback = kInterrupt;
        if (!(ofmt->flags & AVFMT_NOFILE)) {
            rc = avio_open2(&mux->pb, url.c_str(), AVIO_FLAG_WRITE, &kInterrupt, nullptr);
            if (rc < 0) fail("cannot open it", rc);
        }
    }

    AVPixelFormat choose_pixel_format() const {
        const AVPixelFormat* fmts = codec->pix_fmts;
        if (!settings.pixel_format.empty()) {
            AVPixelFormat f = av_get_pix_fmt(settings.pixel_format.c_str());
            if (f == AV_PIX_FMT_NONE)
                throw UsageError("--pixel-format: unknown pixel format '" + settings.pixel_format +
                                 "'\nffmpeg -pix_fmts lists them (e.g. yuv420p, gbrp, rgb24).");
            bool ok = !fmts;
            for (const AVPixelFormat* p = fmts; p && *p != AV_PIX_FMT_NONE; ++p) ok = ok || *p == f;
            if (!ok) {
                std::string list;
                for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p)
                    list += (list.empty() ? "" : ", ") + std::string(av_get_pix_fmt_name(*p));
                throw UsageError("--pixel-format: the " + std::string(codec->name) + " encoder does not take " +
                                 settings.pixel_format + "\nIt takes: " + list + ".");
            }
            return f;
        }
        if (!fmts) return AV_PIX_FMT_GBRP;
        return avcodec_find_best_pix_fmt_of_list(fmts, AV_PIX_FMT_GBRP, 0, nullptr);
    }

    void start(int w, int h) {
        width = w;
        height = h;
        enc = avcodec_alloc_context3(codec);
        pkt = av_packet_alloc();
        if (!enc || !pkt) throw std::bad_alloc();
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = choose_pixel_format();
        enc->sample_aspect_ratio = {1, 1};
        enc->framerate = rate;
        // One tick per frame, as containers of constant frame rate expect;
        // the input's timestamps are rounded to it.
        enc->time_base = av_inv_q(rate);
        enc->flags |= AV_CODEC_FLAG_BITEXACT;
        if (ofmt->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Encoder threads depend on the machine, never on -j: the same
        // command gives the same file whatever -j says.
        enc->thread_count = 0;
        if (is_yuv(enc->pix_fmt)) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(enc->pix_fmt);
            bool full = std::strncmp(d->name, "yuvj", 4) == 0;
            enc->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
            enc->colorspace = AVCOL_SPC_SMPTE170M;
        } else {
            enc->colorspace = AVCOL_SPC_RGB;
        }
        if (std::strcmp(codec->name, "ffv1") == 0 && width >= 16 && height >= 16) {
            // Version 3 with a fixed number of slices: the encoder can use
            // threads, and the file does not depend on how many; every
            // slice carries a checksum.
            av_dict_set(&codec_opts, "level", "3", 0);
            av_dict_set(&codec_opts, "slices", "16", 0);
            av_dict_set(&codec_opts, "slicecrc", "1", 0);
        }
        // Paeth prediction makes PNGs of photographs and gradients about a
        // third smaller than FFmpeg's default of none.
        if (std::strcmp(codec->name, "png") == 0 || std::strcmp(codec->name, "apng") == 0)
            av_dict_set(&codec_opts, "pred", "paeth", 0);
        for (const auto& [k, v] : settings.codec_options) av_dict_set(&codec_opts, k.c_str(), v.c_str(), 0);
        AVDictionary* opts = nullptr;
        av_dict_copy(&opts, codec_opts, 0);
        int rc = avcodec_open2(enc, codec, &opts);
        if (rc < 0) {
            av_dict_free(&opts);
            throw Failure("cannot start the " + std::string(codec->name) + " encoder for " +
                          display_name(settings.path, true) + ": " + av_error(rc) +
                          "\nCheck --codec, --pixel-format and --codec-option.");
        }
        if (const AVDictionaryEntry* e = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
            std::string key = e->key;
            av_dict_free(&opts);
            throw UsageError("--codec-option: the " + std::string(codec->name) + " encoder has no option '" + key +
                             "'\nffmpeg -h encoder=" + codec->name + " lists its options.");
        }
        av_dict_free(&opts);

        stream = avformat_new_stream(mux, nullptr);
        if (!stream) throw std::bad_alloc();
        stream->time_base = enc->time_base;
        stream->avg_frame_rate = rate;
        rc = avcodec_parameters_from_context(stream->codecpar, enc);
        if (rc < 0) fail("cannot set up the stream", rc);
        AVDictionary* mux_opts = nullptr;
        if (single_file) av_dict_set(&mux_opts, "update", "1", 0);
        if (std::strcmp(ofmt->name, "image2") == 0 && !single_file) av_dict_set(&mux_opts, "atomic_writing", "1", 0);
        rc = avformat_write_header(mux, &mux_opts);
        av_dict_free(&mux_opts);
        if (rc < 0) fail("cannot start the " + std::string(ofmt->name) + " format", rc);

        started = true;
    }

    void drain() {
        for (;;) {
            int rc = avcodec_receive_packet(enc, pkt);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) fail("encoding failed", rc);
            av_packet_rescale_ts(pkt, enc->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            rc = av_interleaved_write_frame(mux, pkt);
            if (rc < 0) fail("writing failed", rc);
        }
    }
};

Writer::Writer(const OutputSettings& settings, Rational time_base, Rational frame_rate)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.settings = settings;
    m.in_tb = {time_base.num, time_base.den};
    if (frame_rate.num > 0 && frame_rate.den > 0) m.rate = {frame_rate.num, frame_rate.den};
    forget_log();
    m.choose_format();
    m.choose_codec();
    m.open_output();
}

Writer::~Writer() = default;

struct EncoderFrame::Impl {
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
    }
};

EncoderFrame::EncoderFrame() : impl_(std::make_unique<Impl>()) {
    if (!impl_->frame) throw std::bad_alloc();
}
EncoderFrame::~EncoderFrame() = default;

void Writer::start(int width, int height) {
    Impl& m = *impl_;
    if (!m.started) {
        m.start(width, height);
    } else if (width != m.width || height != m.height) {
        throw Failure("the input changes its size from " + std::to_string(m.width) + "x" + std::to_string(m.height) +
                      " to " + std::to_string(width) + "x" + std::to_string(height) +
                      " within the stream; fxhost writes one size per output");
    }
}

void Writer::convert(const Picture& pic, EncoderFrame& out) const {
    const Impl& m = *impl_;
    AVFrame* frame = out.impl_->frame;
    // The encoder may still hold the frame's last buffers; then it gets
    // new ones.
    if (frame->format != m.enc->pix_fmt || frame->width != m.width || frame->height != m.height) {
        av_frame_unref(frame);
        frame->format = m.enc->pix_fmt;
        frame->width = m.width;
        frame->height = m.height;
        if (av_frame_get_buffer(frame, 0) < 0) throw std::bad_alloc();
    } else if (av_frame_make_writable(frame) < 0) {
        throw std::bad_alloc();
    }
    const std::uint8_t* src[4] = {};
    int src_lines[4] = {};
    AVPixelFormat src_fmt = AV_PIX_FMT_GRAY8;
    if (pic.planes() == 3) {
        gbrp_planes(pic, src, src_lines);
        src_fmt = AV_PIX_FMT_GBRP;
    } else {
        src[0] = pic.plane(0);
        src_lines[0] = pic.pitch();
    }
    if (src_fmt == m.enc->pix_fmt) {
        for (int i = 0; i < pic.planes(); ++i)
            av_image_copy_plane(frame->data[i], frame->linesize[i], src[i], src_lines[i], m.width, m.height);
        return;
    }
    SwsContext*& sws = out.impl_->sws;
    sws = sws_getCachedContext(sws, m.width, m.height, src_fmt, m.width, m.height, m.enc->pix_fmt, kSwsFlags, nullptr,
                               nullptr, nullptr);
    if (!sws)
        throw Failure("cannot convert the planes to " + std::string(av_get_pix_fmt_name(m.enc->pix_fmt)) + " for the " +
                      m.codec->name + " encoder");
    sws_scale(sws, src, src_lines, 0, m.height, frame->data, frame->linesize);
}

void Writer::write(EncoderFrame& in, std::int64_t pts) {
    Impl& m = *impl_;
    if (m.single_file && m.frames > 0)
        throw UsageError(display_name(m.settings.path, true) +
                         " holds one picture, but the input has more than one frame\n"
                         "Write a video (out.mkv) or a numbered picture sequence (out%04d.png).");
    AVFrame* frame = in.impl_->frame;
    std::int64_t ts = is_still_format(m.ofmt) && std::strcmp(m.ofmt->name, "apng") != 0
                          ? m.frames
                          : av_rescale_q_rnd(pts, m.in_tb, m.enc->time_base,
                                             static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (m.last_pts != AV_NOPTS_VALUE && ts <= m.last_pts) ts = m.last_pts + 1;
    m.last_pts = ts;
    frame->pts = ts;
    ++m.frames;
    int rc = avcodec_send_frame(m.enc, frame);
    if (rc < 0) m.fail("encoding failed", rc);
    m.drain();
}

void Writer::write(const Picture& pic, std::int64_t pts) {
    start(pic.width(), pic.height());
    convert(pic, impl_->scratch);
    write(impl_->scratch, pts);
}

void Writer::finish() {
    Impl& m = *impl_;
    if (!m.started)
        throw Failure("nothing to write to " + display_name(m.settings.path, true) + ": the input had no frames");
    int rc = avcodec_send_frame(m.enc, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) m.fail("encoding failed", rc);
    m.drain();
    rc = av_write_trailer(m.mux);
    if (rc < 0) m.fail("cannot complete the file", rc);
    if (m.mux->pb && !(m.ofmt->flags & AVFMT_NOFILE)) {
        avio_flush(m.mux->pb);
        rc = m.mux->pb->error;
        int close_rc = avio_closep(&m.mux->pb);
        if (rc < 0 || close_rc < 0) m.fail("cannot complete the file", rc < 0 ? rc : close_rc);
    }
    if (!m.temp.empty()) {
        if (std::rename(m.temp.c_str(), m.settings.path.c_str()) != 0)
            throw Failure("cannot write " + display_name(m.settings.path, true) + ": " + std::strerror(errno));
    }
    m.finished = true;
}

std::string Writer::description() const {
    const Impl& m = *impl_;
    std::string s = std::string(m.codec ? m.codec->name : "?") + " in " + m.ofmt->name;
    if (m.enc) s += std::string(", ") + av_get_pix_fmt_name(m.enc->pix_fmt);
    return s;
}

// ---------------------------------------------------------------------------

Picture read_picture(const std::string& path, Layout layout) {
    Reader reader(path, layout);
    Picture pic;
    if (!reader.read(pic)) throw Failure(display_name(path) + " holds no picture");
    return pic;
}

void write_picture(const std::string& path, const Picture& pic) {
    OutputSettings s;
    s.path = path;
    Writer w(s, {1, 25}, {25, 1});
    w.write(pic, 0);
    w.finish();
}

}  // namespace planefx::host
