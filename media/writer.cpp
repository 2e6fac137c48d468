#include "writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codecs.h"
#include "errors.h"
#include "ffmpeg.h"
#include "log.h"
#include "names.h"
#include "output_file.h"
#include "stop.h"

namespace planefx::media {

namespace {
std::string ratio(AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

// A format that opens files itself (segments, playlists, the outputs of
// tee) would write files beside the output that no check of fxhost's
// knows of. Of those, only the picture sequence is taken, whose files
// fxhost names and checks itself, and null, which writes none.
bool writes_one_output(const AVOutputFormat* f) {
    return !(f->flags & AVFMT_NOFILE) || std::strcmp(f->name, "image2") == 0 || std::strcmp(f->name, "null") == 0;
}
}  // namespace

// borrowed: the frame's buffers are a picture's planes, which the raw
// encoder copies into its packet as the frame is written.
struct EncoderFrame::Impl : FrameAndConverter {
    bool borrowed = false;
};

namespace {

// The encoder's packets in buffers reused from one to the next. A packet of
// raw planes is megabytes; memory fresh from the system for each (every
// thread of a frame-threaded encoder allocating its own) costs a page fault
// every 4 KiB and, as it is given back, an unmapping that interrupts every
// thread of the process, the decoder's among them. The encoder's opaque
// points to them, where the log looks for a listener (log.h): they hear
// nothing, the errors go to the scope of the call as they would without.
class PacketBuffers final : public ErrorListener {
public:
    void logged_error(const std::string&, const std::string&) override {}
    PacketBuffers() = default;
    ~PacketBuffers() { av_buffer_pool_uninit(&pool_); }
    PacketBuffers(const PacketBuffers&) = delete;
    PacketBuffers& operator=(const PacketBuffers&) = delete;

    // AVCodecContext.get_encode_buffer, for an encoder whose opaque is one
    // of these; called from the encoder's threads.
    static int get(AVCodecContext* enc, AVPacket* pkt, int /*flags*/) {
        auto* self = static_cast<PacketBuffers*>(static_cast<ErrorListener*>(enc->opaque));
        const std::size_t size = static_cast<std::size_t>(pkt->size) + AV_INPUT_BUFFER_PADDING_SIZE;
        AVBufferRef* buf = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            if (size > self->size_) {
                // Buffers of the smaller pool still out are freed as they
                // come back.
                av_buffer_pool_uninit(&self->pool_);
                self->pool_ = av_buffer_pool_init(size, nullptr);
                self->size_ = self->pool_ ? size : 0;
            }
            if (self->pool_) buf = av_buffer_pool_get(self->pool_);
        }
        if (!buf) return AVERROR(ENOMEM);
        pkt->buf = buf;
        pkt->data = buf->data;
        std::memset(pkt->data + pkt->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        return 0;
    }

private:
    std::mutex mutex_;
    AVBufferPool* pool_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

EncoderFrame::EncoderFrame() : impl_(std::make_unique<Impl>()) {}
EncoderFrame::~EncoderFrame() = default;
std::size_t EncoderFrame::bytes() const { return impl_->borrowed ? 0 : frame_bytes(impl_->frame); }

struct Writer::Impl {
    OutputSettings settings;
    AVRational in_tb{1, 25};
    AVRational rate{25, 1};
    const AVOutputFormat* ofmt = nullptr;
    const AVCodec* codec = nullptr;
    AVDictionary* codec_opts = nullptr;
    std::optional<OutputFile> file;
    AVFormatContext* mux = nullptr;
    PacketBuffers packet_buffers;  // before enc: they outlive the encoder
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    AVPacket* pkt = nullptr;
    EncoderFrame scratch;      // for write(const Picture&)
    bool single_file = false;  // one picture in one file
    bool started = false;
    std::int64_t frames = 0;
    std::int64_t last_pts = AV_NOPTS_VALUE;
    std::int64_t first_pts = AV_NOPTS_VALUE;  // the first frame's, in the input's time base
    bool retimed_told = false;
    // The durations of the frames in the encoder, by timestamp, for their
    // packets: the last frame's is the end of the video.
    std::map<std::int64_t, std::int64_t> durations;
    int width = 0, height = 0;

    ~Impl() {
        if (mux && mux->pb && !(ofmt->flags & AVFMT_NOFILE)) avio_closep(&mux->pb);
        avformat_free_context(mux);
        av_packet_free(&pkt);
        avcodec_free_context(&enc);
        av_dict_free(&codec_opts);
    }

    [[noreturn]] void fail(const std::string& what, int rc) const {
        if (stop_requested()) throw Interrupted();
        // A file the format opened itself knows best what went wrong.
        if (file) file->check();
        throw Failure("cannot write " + display_name(settings.path, true) + ": " + what + ": " + error_text(rc));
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
        if (!writes_one_output(ofmt))
            throw UsageError("the " + std::string(ofmt->name) + " format (" + ofmt->long_name +
                             ") writes files of its own beside " + display_name(path, true) +
                             " (segments, playlists or further outputs), which fxhost cannot keep from replacing "
                             "other files; fxhost writes formats that write the one output file, and numbered "
                             "picture sequences\nWrite one video (e.g. out.mkv or out.ts) and make the rest from it "
                             "with ffmpeg.");
    }

    void open_output() {
        single_file = std::strcmp(ofmt->name, "image2") == 0 && !is_pattern(settings.path);
        file.emplace(settings.path, ofmt, single_file);
        int rc = avformat_alloc_output_context2(&mux, ofmt, nullptr, file->url().c_str());
        if (rc < 0) fail("cannot set up the " + std::string(ofmt->name) + " format", rc);
        mux->flags |= AVFMT_FLAG_BITEXACT;
        mux->interrupt_callback = kInterrupt;
        rc = file->attach(mux);
        if (rc < 0) fail("cannot open it", rc);
    }

    // Whether the encoder is handed a picture's own planes: the raw one,
    // which copies them into its packet, with nothing held after.
    bool borrows() const { return codec->id == AV_CODEC_ID_RAWVIDEO; }

    // Whether the container takes frames of the encoder in pixel format f:
    // asked of the muxer itself, on a header written to memory.
    bool muxer_takes(AVPixelFormat f) const {
        QuietScope probing;  // its refusals are answers, no errors of the output's
        AVFormatContext* c = nullptr;
        if (avformat_alloc_output_context2(&c, ofmt, nullptr, nullptr) < 0 || !c) return false;
        bool taken = false;
        AVStream* st = avformat_new_stream(c, nullptr);
        if (st && avio_open_dyn_buf(&c->pb) >= 0) {
            st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            st->codecpar->codec_id = codec->id;
            st->codecpar->format = f;
            st->codecpar->width = width;
            st->codecpar->height = height;
            st->time_base = av_inv_q(rate);
            st->avg_frame_rate = rate;
            taken = avformat_write_header(c, nullptr) >= 0;
            std::uint8_t* bytes = nullptr;
            avio_close_dyn_buf(c->pb, &bytes);
            av_free(bytes);
            c->pb = nullptr;
        }
        avformat_free_context(c);
        return taken;
    }

    // For an encoder that takes any pixel format (raw frames): planar RGB
    // where the container takes it, else the closest of those it takes
    // (YUV4MPEG holds YUV and grey only).
    AVPixelFormat muxer_pixel_format() const {
        if (muxer_takes(AV_PIX_FMT_GBRP)) return AV_PIX_FMT_GBRP;
        std::vector<AVPixelFormat> taken;
        for (const AVPixFmtDescriptor* d = nullptr; (d = av_pix_fmt_desc_next(d));) {
            const AVPixelFormat f = av_pix_fmt_desc_get_id(d);
            if (!(d->flags & AV_PIX_FMT_FLAG_HWACCEL) && sws_isSupportedOutput(f) > 0 && muxer_takes(f))
                taken.push_back(f);
        }
        if (taken.empty()) return AV_PIX_FMT_GBRP;  // the container's refusal says the rest
        taken.push_back(AV_PIX_FMT_NONE);
        return avcodec_find_best_pix_fmt_of_list(taken.data(), AV_PIX_FMT_GBRP, 0, nullptr);
    }

    // The encoder's pixel format: --pixel-format, else the one nearest to
    // planar RGB; either must be one the encoder takes and the converter
    // can make.
    AVPixelFormat choose_pixel_format() const {
        std::vector<AVPixelFormat> usable;
        for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
            if (sws_isSupportedOutput(*p) > 0) usable.push_back(*p);
        if (settings.pixel_format.empty()) {
            if (!codec->pix_fmts) return muxer_pixel_format();
            if (usable.empty())
                throw Failure("cannot write pictures with the " + std::string(codec->name) +
                              " encoder: it takes no pixel format fxhost can convert to\nGive --codec NAME.");
            usable.push_back(AV_PIX_FMT_NONE);
            return avcodec_find_best_pix_fmt_of_list(usable.data(), AV_PIX_FMT_GBRP, 0, nullptr);
        }
        const AVPixelFormat f = av_get_pix_fmt(settings.pixel_format.c_str());
        if (f == AV_PIX_FMT_NONE)
            throw UsageError("--pixel-format: unknown pixel format '" + settings.pixel_format +
                             "'\nffmpeg -pix_fmts lists them (e.g. yuv420p, gbrp, rgb24).");
        if (!codec->pix_fmts) {
            if (sws_isSupportedOutput(f) > 0) return f;
            throw UsageError("--pixel-format: fxhost cannot convert pictures to " + settings.pixel_format);
        }
        if (std::find(usable.begin(), usable.end(), f) != usable.end()) return f;
        std::string list;
        for (AVPixelFormat p : usable) list += (list.empty() ? "" : ", ") + std::string(av_get_pix_fmt_name(p));
        bool taken = false;
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) taken = taken || *p == f;
        const std::string encoder = "the " + std::string(codec->name) + " encoder";
        throw UsageError("--pixel-format: " +
                         (taken ? "fxhost cannot convert pictures to " + settings.pixel_format + " for " + encoder
                                : encoder + " does not take " + settings.pixel_format) +
                         "\nGive one of " + list + ".");
    }

    // Picture sequences number their frames, and so do containers without
    // timestamps (YUV4MPEG, raw streams, MXF's edit units), which show one frame after another at their
    // rate; every other container keeps the frames' timestamps as decoded,
    // in the input's own time base, but for AVI, which holds one frame per
    // tick of its rate from 0 on and nothing finer: a frame that lasts
    // longer is followed by empty ones that repeat it.
    bool is_sequence() const {
        return std::strcmp(ofmt->name, "image2") == 0 || std::strcmp(ofmt->name, "image2pipe") == 0;
    }
    bool numbers_frames() const {
        return is_sequence() || (ofmt->flags & AVFMT_NOTIMESTAMPS) || std::strcmp(ofmt->name, "yuv4mpegpipe") == 0;
    }
    bool counts_ticks() const { return numbers_frames() || std::strcmp(ofmt->name, "avi") == 0; }
    AVRational output_time_base() const { return counts_ticks() ? av_inv_q(rate) : in_tb; }

    // A video cannot hold a frame at a time that is not a step of its
    // time base after the one before; one that times its frames by ticks
    // from 0 (AVI, YUV4MPEG), nor the input's start. Each is told, once;
    // a sequence of pictures only numbers its frames.
    void tell_retimed(std::int64_t pts, std::int64_t written) {
        if (is_sequence()) return;
        const AVRational tb = enc->time_base;
        auto at = [](std::int64_t t, AVRational b) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(t) * av_q2d(b));
            return std::string(buf);
        };
        const std::string output = display_name(settings.path, true);
        if (frames == 0 && counts_ticks() && av_rescale_q(pts, in_tb, tb) != 0)
            warn(output + " holds no start time, so its frames start at 0 s, not at the input's " + at(pts, in_tb));
        const std::int64_t intended = av_rescale_q(pts - (counts_ticks() ? first_pts : 0), in_tb, tb);
        if (retimed_told || written == intended) return;
        retimed_told = true;
        const std::string frame = "frame " + std::to_string(frames + 1) + ", at " + at(pts, in_tb) + " of the input, ";
        if (counts_ticks())
            warn(output + " times its frames in steps of " + ratio(tb) + " s, one frame a step, so " + frame +
                 "is written at " + at(written, tb) + "; later frames may move too (.mkv keeps every frame's time)");
        else  // a timestamp that repeats the one before, or falls on its step
            warn(output + " holds each frame at least a step of " + ratio(tb) + " s after the one before, so " + frame +
                 "is written at " + at(written, tb) + "; later frames may move too");
    }

    // The encoder for frames of this size in time base tb and pixel format
    // pix_fmt, with fxhost's options for it and then the user's in opts;
    // FFmpeg's error code.
    int try_encoder(AVRational tb, AVPixelFormat pix_fmt, AVDictionary** opts) {
        avcodec_free_context(&enc);
        enc = avcodec_alloc_context3(codec);
        if (!enc) throw std::bad_alloc();
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = pix_fmt;
        enc->sample_aspect_ratio = {1, 1};
        enc->framerate = rate;
        enc->time_base = tb;
        enc->flags |= AV_CODEC_FLAG_BITEXACT;
        if (ofmt->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Encoder threads depend on the machine, never on -j: the same
        // command gives the same file whatever -j says.
        enc->thread_count = 0;
        // The raw encoder's threads do nothing but copy the frame into the
        // packet; on the writer's thread it copies the planes it is handed
        // before the frame's write returns (see borrows()).
        if (borrows()) enc->thread_count = 1;
        if (codec->capabilities & AV_CODEC_CAP_DR1) {
            enc->opaque = static_cast<ErrorListener*>(&packet_buffers);
            enc->get_encode_buffer = &PacketBuffers::get;
        }
        if (is_yuv(enc->pix_fmt)) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(enc->pix_fmt);
            bool full = std::strncmp(d->name, "yuvj", 4) == 0;
            enc->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
            enc->colorspace = AVCOL_SPC_SMPTE170M;
        } else {
            enc->colorspace = AVCOL_SPC_RGB;
        }
        av_dict_free(opts);
        av_dict_copy(opts, codec_opts, 0);
        return avcodec_open2(enc, codec, opts);
    }

    // The user's options one at a time, on an encoder of their own, so that
    // a name the encoder does not have or a value it cannot take is told as
    // such, not as an encoder that fails to start.
    void check_codec_options() const {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c) throw std::bad_alloc();
        for (const auto& [k, v] : settings.codec_options) {
            const int rc = av_opt_set(c, k.c_str(), v.c_str(), AV_OPT_SEARCH_CHILDREN);
            if (rc >= 0) continue;
            avcodec_free_context(&c);
            if (rc == AVERROR_OPTION_NOT_FOUND)
                throw UsageError("--codec-option: the " + std::string(codec->name) + " encoder has no option '" + k +
                                 "'\nffmpeg -h encoder=" + codec->name + " lists its options.");
            throw UsageError("--codec-option: the " + std::string(codec->name) + " encoder cannot take '" + v +
                             "' for " + k + ": " + error_text(rc) + "\nffmpeg -h encoder=" + codec->name +
                             " lists its options and their values.");
        }
        avcodec_free_context(&c);
    }

    void open_encoder(int w, int h) {
        width = w;
        height = h;
        pkt = av_packet_alloc();
        if (!pkt) throw std::bad_alloc();
        check_codec_options();
        const AVPixelFormat pix_fmt = choose_pixel_format();
        add_encoder_defaults(codec, width, height, pix_fmt, &codec_opts);
        for (const auto& [k, v] : settings.codec_options) av_dict_set(&codec_opts, k.c_str(), v.c_str(), 0);
        AVDictionary* opts = nullptr;
        const AVRational tb = output_time_base();
        int rc = try_encoder(tb, pix_fmt, &opts);
        if (rc < 0 && av_cmp_q(tb, av_inv_q(rate)) != 0) {
            // Some encoders take only time bases of their own (MPEG-4 part 2
            // none finer than 1/65535 s): then the frames are timed by the
            // frame rate, as a constant-rate container would time them.
            const int first = rc;
            rc = try_encoder(av_inv_q(rate), pix_fmt, &opts);
            if (rc >= 0)
                warn("the " + std::string(codec->name) + " encoder does not take the input's time base of " +
                     ratio(tb) + " s, so " + display_name(settings.path, true) + " times its frames in steps of " +
                     ratio(av_inv_q(rate)) + " s, to which their timestamps are rounded");
            else rc = first;
        }
        av_dict_free(&opts);
        if (rc >= 0) tell_loss(pix_fmt);
        if (rc < 0) {
            // Only what the user chose is worth checking; fxhost's own
            // choice failing is this picture's doing.
            std::vector<std::string> given;
            if (!settings.codec.empty()) given.push_back("--codec");
            if (!settings.pixel_format.empty()) given.push_back("--pixel-format");
            if (!settings.codec_options.empty()) given.push_back("--codec-option");
            std::string hint;
            for (std::size_t i = 0; i < given.size(); ++i)
                hint += (i == 0 ? "\nCheck " : i + 1 == given.size() ? " and " : ", ") + given[i];
            throw Failure("cannot start the " + std::string(codec->name) + " encoder for " +
                          display_name(settings.path, true) + ": " + error_text(rc) + hint + (hint.empty() ? "" : "."));
        }
    }

    // What fxhost's own choice of encoder or pixel format loses, said once
    // before the first frame, for pictures and video alike; what the user
    // chose is theirs to know.
    void tell_loss(AVPixelFormat pix_fmt) const {
        const bool codec_loses = settings.codec.empty() && encoder_loses(codec, codec_opts);
        const std::string format_loses = settings.pixel_format.empty() ? pixel_format_loss(pix_fmt) : "";
        if (!codec_loses && format_loses.empty()) return;
        std::string what = std::string(codec->name) + (codec_loses ? ", a lossy codec," : "");
        if (!format_loses.empty())
            what += std::string(" in ") + av_get_pix_fmt_name(pix_fmt) + ", which holds " + format_loses;
        if (what.back() == ',') what.pop_back();
        warn(display_name(settings.path, true) + " cannot hold the pictures without loss; writing " + what);
    }

    // The stream and the container's header.
    void start_muxer() {
        stream = avformat_new_stream(mux, nullptr);
        if (!stream) throw std::bad_alloc();
        stream->time_base = enc->time_base;
        stream->avg_frame_rate = rate;
        int rc = avcodec_parameters_from_context(stream->codecpar, enc);
        if (rc < 0) fail("cannot set up the stream", rc);
        AVDictionary* mux_opts = nullptr;
        if (single_file) av_dict_set(&mux_opts, "update", "1", 0);
        rc = avformat_write_header(mux, &mux_opts);
        av_dict_free(&mux_opts);
        if (rc < 0) fail("cannot start the " + std::string(ofmt->name) + " format", rc);
    }

    void drain() {
        for (;;) {
            int rc = avcodec_receive_packet(enc, pkt);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) fail("encoding failed", rc);
            if (auto it = durations.find(pkt->pts); it != durations.end()) {
                if (pkt->duration <= 0) pkt->duration = it->second;
                durations.erase(it);
            }
            av_packet_rescale_ts(pkt, enc->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            rc = av_interleaved_write_frame(mux, pkt);
            if (rc < 0) fail("writing failed", rc);
            file->check();
        }
    }
};

Writer::Writer(const OutputSettings& settings, Rational time_base, Rational frame_rate)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.settings = settings;
    refuse_url(settings.path, true);
    refuse_wide_pattern(settings.path, true);
    m.in_tb = {time_base.num, time_base.den};
    if (frame_rate.num > 0 && frame_rate.den > 0) m.rate = {frame_rate.num, frame_rate.den};
    ErrorScope scope;
    m.choose_format();
    m.codec = choose_encoder(m.settings, m.ofmt, &m.codec_opts);
    m.open_output();
}

Writer::~Writer() = default;

void Writer::start(int width, int height, const std::string& frame) {
    Impl& m = *impl_;
    ErrorScope scope;
    if (!m.started) {
        m.open_encoder(width, height);
        m.start_muxer();
        m.started = true;
    } else if (width != m.width || height != m.height) {
        const std::string first = std::to_string(m.width) + "x" + std::to_string(m.height);
        throw Failure((frame.empty() ? std::string("the input") : frame) + " changes its size from " + first + " to " +
                      std::to_string(width) + "x" + std::to_string(height) +
                      " within the stream; fxhost writes one size per output\nScale its frames to one size first, "
                      "e.g. ffmpeg -i IN -vf scale=" +
                      std::to_string(m.width) + ":" + std::to_string(m.height) + " OUT.");
    }
}

void Writer::convert(const Picture& pic, EncoderFrame& out) const {
    const Impl& m = *impl_;
    AVFrame* frame = out.impl_->frame;
    const auto own = ffmpeg_planes(pic);
    if (m.borrows() && own.format == m.enc->pix_fmt) {
        // Raw planes go to the encoder as they are, without a copy of
        // their own.
        av_frame_unref(frame);
        frame->format = own.format;
        frame->width = m.width;
        frame->height = m.height;
        for (int i = 0; i < pic.planes(); ++i) {
            auto* data = const_cast<std::uint8_t*>(own.data[i]);  // only read: the buffer is read-only
            frame->data[i] = data;
            frame->linesize[i] = own.linesize[i];
            frame->buf[i] = av_buffer_create(
                data, pic.plane_size(), [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
            if (!frame->buf[i]) throw std::bad_alloc();
        }
        out.impl_->borrowed = true;
        return;
    }
    if (out.impl_->borrowed) {
        av_frame_unref(frame);
        out.impl_->borrowed = false;
    }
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
    if (own.format == m.enc->pix_fmt) {
        for (int i = 0; i < pic.planes(); ++i)
            av_image_copy_plane(frame->data[i], frame->linesize[i], own.data[i], own.linesize[i], m.width, m.height);
        return;
    }
    const auto src = out.impl_->planes.readable(pic);
    SwsContext*& sws = out.impl_->sws;
    sws = sws_getCachedContext(sws, m.width, m.height, src.format, m.width, m.height, m.enc->pix_fmt, kSwsFlags,
                               nullptr, nullptr, nullptr);
    if (!sws)
        throw Failure("cannot convert the planes to " + std::string(av_get_pix_fmt_name(m.enc->pix_fmt)) + " for the " +
                      m.codec->name + " encoder");
    sws_scale(sws, src.data, src.linesize, 0, m.height, frame->data, frame->linesize);
}

void Writer::write(EncoderFrame& in, std::int64_t pts, std::int64_t duration) {
    Impl& m = *impl_;
    ErrorScope scope;
    if (m.single_file && m.frames > 0)
        throw UsageError(display_name(m.settings.path, true) +
                         " holds one picture, but the input has more than one frame\n"
                         "Write a video (out.mkv) or a numbered picture sequence (out%04d.png).");
    AVFrame* frame = in.impl_->frame;
    const auto rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    if (m.first_pts == AV_NOPTS_VALUE) m.first_pts = pts;
    // Where ticks are frames, the frames keep their times relative to the
    // first.
    const std::int64_t from = m.counts_ticks() ? pts - m.first_pts : pts;
    std::int64_t ts = m.numbers_frames() ? m.frames : av_rescale_q_rnd(from, m.in_tb, m.enc->time_base, rounding);
    // Encoders take only rising timestamps: a repeated one (of a broken
    // input, or rounded to a coarser time base) moves on by a tick.
    if (m.last_pts != AV_NOPTS_VALUE && ts <= m.last_pts) ts = m.last_pts + 1;
    m.tell_retimed(pts, ts);
    m.last_pts = ts;
    frame->pts = ts;
    const std::int64_t d = duration > 0 ? av_rescale_q_rnd(duration, m.in_tb, m.enc->time_base, rounding) : 0;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    frame->duration = d;
#else
    frame->pkt_duration = d;
#endif
    if (d > 0) {
        m.durations[ts] = d;
        // An encoder that gives its packets other timestamps leaves its
        // entries behind: only those of the frames it may still hold count.
        if (m.durations.size() > 256) m.durations.erase(m.durations.begin());
    }
    ++m.frames;
    int rc = avcodec_send_frame(m.enc, frame);
    if (rc < 0) m.fail("encoding failed", rc);
    m.drain();
    if (in.impl_->borrowed) {
        // The picture's planes are the caller's again from here on: the
        // encoder has copied them and holds no reference.
        for (const AVBufferRef* b : frame->buf)
            if (b && av_buffer_get_ref_count(b) != 1)
                throw std::logic_error("the raw encoder holds on to the planes of a frame it has written");
        av_frame_unref(frame);
        in.impl_->borrowed = false;
    }
}

void Writer::write(const Picture& pic, std::int64_t pts, std::int64_t duration) {
    start(pic.width(), pic.height());
    convert(pic, impl_->scratch);
    write(impl_->scratch, pts, duration);
}

void Writer::finish() {
    Impl& m = *impl_;
    ErrorScope scope;
    if (!m.started)
        throw Failure("nothing to write to " + display_name(m.settings.path, true) + ": the input had no frames");
    int rc = avcodec_send_frame(m.enc, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) m.fail("encoding failed", rc);
    m.drain();
    rc = av_write_trailer(m.mux);
    if (rc < 0) m.fail("cannot complete the file", rc);
    m.file->check();
    if (m.mux->pb && !(m.ofmt->flags & AVFMT_NOFILE)) {
        avio_flush(m.mux->pb);
        rc = m.mux->pb->error;
        int close_rc = avio_closep(&m.mux->pb);
        if (rc < 0 || close_rc < 0) m.fail("cannot complete the file", rc < 0 ? rc : close_rc);
    }
    m.file->commit();
}

void write_picture(const std::string& path, const Picture& pic) {
    OutputSettings s;
    s.path = path;
    Writer w(s, {1, 25}, {25, 1});
    w.write(pic, 0);
    w.finish();
}

}  // namespace planefx::media
