#include "reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "ffmpeg.h"
#include "log.h"
#include "names.h"
#include "stop.h"

namespace planefx::media {

namespace {

const char* kSizeHint = "Scale it down first, e.g. ffmpeg -i IN -vf scale=1920:-2 OUT.";

void check_extent(const std::string& path, int width, int height) {
    if (width > kMaxExtent || height > kMaxExtent)
        throw UsageError(display_name(path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels; the effects take at most " + std::to_string(kMaxExtent) + " in each direction\n" +
                         kSizeHint);
}

// The stream's frame rate; 25 frames a second where it tells none.
AVRational frame_rate_of(const AVStream* stream) {
    AVRational r = stream->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = stream->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = {25, 1};
    return r;
}

}  // namespace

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
    const bool rgb = impl_->layout == Layout::Rgb;
    if (pic.empty() || pic.width() != w || pic.height() != h || pic.planes() != (rgb ? 3 : 1))
        pic = rgb ? Picture::rgb(w, h) : Picture::grey(w, h, w);
}

namespace {

// A frame into planes: copied when it is in their pixel format, else
// converted, honouring the colour matrix and range a YUV frame declares.
// `sws` is the caller's cached converter.
void convert(const AVFrame* frame, SwsContext*& sws, const std::string& path, Picture& pic) {
    const int w = frame->width, h = frame->height;
    const AVPixelFormat src = static_cast<AVPixelFormat>(frame->format);
    const auto out = ffmpeg_planes(pic);
    if (src == out.format) {
        for (int i = 0; i < pic.planes(); ++i)
            av_image_copy_plane(out.data[i], out.linesize[i], frame->data[i], frame->linesize[i], w, h);
        return;
    }
    sws = sws_getCachedContext(sws, w, h, src, w, h, out.format, kSwsFlags, nullptr, nullptr, nullptr);
    if (!sws)
        throw Failure(display_name(path) + ": cannot convert its pixel format " +
                      (av_get_pix_fmt_name(src) ? av_get_pix_fmt_name(src) : "?") + " to planar RGB");
    if (is_yuv(src)) {
        int cs = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : SWS_CS_DEFAULT;
        int full = frame->color_range == AVCOL_RANGE_JPEG;
        int *inv_table, *table, src_range, dst_range, brightness, contrast, saturation;
        if (sws_getColorspaceDetails(sws, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                                     &saturation) >= 0) {
            sws_setColorspaceDetails(sws, sws_getCoefficients(cs), full || src_range, table, dst_range, brightness,
                                     contrast, saturation);
        }
    }
    sws_scale(sws, frame->data, frame->linesize, 0, h, out.data, out.linesize);
}

}  // namespace

void DecodedFrame::to_picture(Picture& pic) {
    allocate(pic);
    convert(impl_->frame, impl_->sws, impl_->path, pic);
    av_frame_unref(impl_->frame);
}

// ---------------------------------------------------------------------------
// Packed pixels

struct PackedPixels::Impl {
    // A frame as a decoder would give it, over the caller's pixels: it
    // never owns them.
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
    }
};

PackedPixels::PackedPixels() : impl_(std::make_unique<Impl>()) {
    if (!impl_->frame) throw std::bad_alloc();
}
PackedPixels::~PackedPixels() = default;

void PackedPixels::to_picture(const std::uint8_t* pixels, Packing packing, int stride, int width, int height,
                              Layout layout, Picture& pic) {
    const bool rgb = layout == Layout::Rgb;
    if (pic.empty() || pic.width() != width || pic.height() != height || pic.planes() != (rgb ? 3 : 1) ||
        (!rgb && pic.pitch() != width))
        pic = rgb ? Picture::rgb(width, height) : Picture::grey(width, height, width);
    AVFrame* frame = impl_->frame;
    frame->data[0] = const_cast<std::uint8_t*>(pixels);  // only read
    frame->linesize[0] = stride;
    frame->width = width;
    frame->height = height;
    frame->format = packing == Packing::Rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    convert(frame, impl_->sws, "the pixels", pic);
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
        throw Failure(display_name(path) + " is corrupt or truncated: " + error_text(rc) +
                      "\nCheck the file, e.g. with ffmpeg -v error -i FILE -f null -");
    }

    // What the name is, before FFmpeg opens it: a file that can be read
    // and holds something, a pattern, or standard input that is no terminal.
    void check_input() const {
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
    }

    // The container and its best video stream.
    void open_container() {
        const std::string url = is_pipe(path) ? "pipe:0" : path;
        fmt = avformat_alloc_context();
        if (!fmt) throw std::bad_alloc();
        fmt->interrupt_callback = kInterrupt;
        int rc = avformat_open_input(&fmt, url.c_str(), nullptr, nullptr);
        if (rc < 0) {
            if (stop_requested()) throw Interrupted();
            std::string why = error_text(rc);
            if (is_pattern(path) && rc == AVERROR(ENOENT))
                throw Failure("cannot read the picture sequence " + display_name(path) + ": no file matches it");
            throw Failure("cannot read " + display_name(path) + " as a picture or video: " + why +
                          "\nIs it a picture or video file, complete and in a format FFmpeg reads?");
        }
        rc = avformat_find_stream_info(fmt, nullptr);
        if (rc < 0) corrupt(rc);
        int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) throw Failure(display_name(path) + " holds no picture or video stream");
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
        // are exact, and so should their input be.
        dec->err_recognition |= AV_EF_EXPLODE;
        dec->pkt_timebase = stream->time_base;
        rc = avcodec_open2(dec, codec, nullptr);
        if (rc < 0) throw Failure(display_name(path) + ": cannot open its decoder: " + error_text(rc));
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
    forget_logged_error();
    m.check_input();
    m.open_container();
    m.open_decoder();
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
    AVRational r = frame_rate_of(impl_->stream);
    return {r.num, r.den};
}

std::int64_t Reader::pts() const { return impl_->last_pts; }

Picture read_picture(const std::string& path, Layout layout) {
    Reader reader(path, layout);
    Picture pic;
    if (!reader.read(pic)) throw Failure(display_name(path) + " holds no picture");
    return pic;
}

}  // namespace planefx::media
