#include "frames.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <new>

#include "errors.h"
#include "log.h"
#include "names.h"

namespace planefx::media {

namespace {

// Makes pic a picture of the layout for frames of this size, unless it is
// one already: its planes are reused from frame to frame.
void fit(Picture& pic, int width, int height, Layout layout) {
    const bool rgb = layout == Layout::Rgb;
    if (pic.empty() || pic.width() != width || pic.height() != height || pic.planes() != (rgb ? 3 : 1) ||
        (!rgb && pic.pitch() != width))
        pic = rgb ? Picture::rgb(width, height) : Picture::grey(width, height, width);
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoded frames

DecodedFrame::DecodedFrame() : impl_(std::make_unique<Impl>()) {}
DecodedFrame::~DecodedFrame() = default;

int DecodedFrame::width() const { return impl_->frame->width; }
int DecodedFrame::height() const { return impl_->frame->height; }
std::size_t DecodedFrame::bytes() const { return frame_bytes(impl_->frame); }

void DecodedFrame::allocate(Picture& pic) const { fit(pic, width(), height(), impl_->layout); }

namespace {

// The converter from the frame's format to `out`, honouring the colour
// matrix and range a YUV frame declares; `sws` is the caller's cached one.
SwsContext* converter(SwsContext* sws, const AVFrame* frame, AVPixelFormat out, const std::string& path) {
    const int w = frame->width, h = frame->height;
    const AVPixelFormat src = static_cast<AVPixelFormat>(frame->format);
    sws = sws_getCachedContext(sws, w, h, src, w, h, out, kSwsFlags, nullptr, nullptr, nullptr);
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
    return sws;
}

// A frame into planes: copied when it is in their pixel format, else
// converted. The frame's planes are FFmpeg's own or keep its rule
// (LibraryPlanes); `c` is the caller's cached converter and planes.
void convert(const AVFrame* frame, FrameAndConverter& c, const std::string& path, Picture& pic) {
    const int w = frame->width, h = frame->height;
    const AVPixelFormat src = static_cast<AVPixelFormat>(frame->format);
    if (const auto own = ffmpeg_planes(pic); src == own.format) {
        for (int i = 0; i < pic.planes(); ++i)
            av_image_copy_plane(own.data[i], own.linesize[i], frame->data[i], frame->linesize[i], w, h);
        return;
    }
    const auto out = c.planes.writable(pic);
    c.sws = converter(c.sws, frame, out.format, path);
    sws_scale(c.sws, frame->data, frame->linesize, 0, h, out.data, out.linesize);
    c.planes.written(pic);
}

void keep(void*, std::uint8_t*) {}  // the planes of a borrowed buffer stay their owner's

}  // namespace

void DecodedFrame::to_picture(Picture& pic) {
    allocate(pic);
    convert(impl_->frame, *impl_, impl_->path, pic);
    av_frame_unref(impl_->frame);
}

// Each band has a converter of its own, which reads the whole frame and
// writes the band's rows (libswscale's slices of output): a row is computed
// from the same source rows, in the same way, whichever band it falls in.
int DecodedFrame::begin_bands(Picture& pic, int count) {
    Impl& m = *impl_;
    allocate(pic);
    const AVFrame* f = m.frame;
    const int h = f->height;
    count = std::clamp(count, 1, h);
    const auto own = ffmpeg_planes(pic);
    m.copied = f->format == own.format;
    // One band: the conversion of the whole frame, as to_picture() does it.
    // So too for a frame whose buffers are not counted references, which a
    // converter cannot hold.
    m.target = &pic;
    m.whole = count == 1 || (!m.copied && !f->buf[0]);
    if (m.whole) {
        m.band_starts = {0, h};
        return 1;
    }
    int align = 1;
    if (!m.copied) {
        m.out = m.planes.writable(pic);
        if (m.band_sws.size() < static_cast<std::size_t>(count)) m.band_sws.resize(count, nullptr);
        for (int i = 0; i < count; ++i) m.band_sws[i] = converter(m.band_sws[i], f, m.out.format, m.path);
        align = std::max(1, static_cast<int>(sws_receive_slice_alignment(m.band_sws[0])));
        if (!m.band_out && !(m.band_out = av_frame_alloc())) throw std::bad_alloc();
        av_frame_unref(m.band_out);
        m.band_out->format = m.out.format;
        m.band_out->width = f->width;
        m.band_out->height = h;
        for (int i = 0; i < 4 && m.out.data[i]; ++i) {
            m.band_out->data[i] = m.out.data[i];
            m.band_out->linesize[i] = m.out.linesize[i];
            const std::size_t size = static_cast<std::size_t>(m.out.linesize[i]) * static_cast<std::size_t>(h);
            m.band_out->buf[i] = av_buffer_create(m.out.data[i], size, keep, nullptr, 0);
            if (!m.band_out->buf[i]) throw std::bad_alloc();
        }
    }
    // Bands differ by one row at most, their starts rounded down to what
    // the converter takes; a band that rounding empties is left out.
    m.band_starts.assign(1, 0);
    for (int i = 1; i < count; ++i) {
        const int start = static_cast<int>(static_cast<std::int64_t>(h) * i / count) / align * align;
        if (start > m.band_starts.back()) m.band_starts.push_back(start);
    }
    m.band_starts.push_back(h);
    return static_cast<int>(m.band_starts.size()) - 1;
}

void DecodedFrame::convert_band(int i) {
    Impl& m = *impl_;
    const AVFrame* f = m.frame;
    if (m.whole) {
        convert(f, m, m.path, *m.target);
        return;
    }
    const int first = m.band_starts[static_cast<std::size_t>(i)];
    const int rows = m.band_starts[static_cast<std::size_t>(i) + 1] - first;
    if (m.copied) {
        const auto own = ffmpeg_planes(*m.target);
        for (int p = 0; p < m.target->planes(); ++p)
            av_image_copy_plane(own.data[p] + static_cast<std::ptrdiff_t>(first) * own.linesize[p], own.linesize[p],
                                f->data[p] + static_cast<std::ptrdiff_t>(first) * f->linesize[p], f->linesize[p],
                                f->width, rows);
        return;
    }
    SwsContext* sws = m.band_sws[static_cast<std::size_t>(i)];
    int rc = sws_frame_start(sws, m.band_out, f);
    if (rc >= 0) rc = sws_send_slice(sws, 0, static_cast<unsigned>(f->height));
    if (rc >= 0) rc = sws_receive_slice(sws, static_cast<unsigned>(first), static_cast<unsigned>(rows));
    sws_frame_end(sws);
    if (rc < 0)
        throw Failure(display_name(m.path) + ": cannot convert rows " + std::to_string(first) + " to " +
                      std::to_string(first + rows) + " of its frame to planar RGB: " + error_text(rc));
}

void DecodedFrame::end_bands(Picture& pic) {
    Impl& m = *impl_;
    if (!m.whole && !m.copied) {
        m.planes.written(pic);
        av_frame_unref(m.band_out);
    }
    m.target = nullptr;
    av_frame_unref(m.frame);
}

// ---------------------------------------------------------------------------
// Packed pixels

// The frame is as a decoder would give it, over a copy of the caller's
// pixels in planes that keep FFmpeg's rule: it never owns them.
struct PackedPixels::Impl : FrameAndConverter {
    LibraryPlanes pixels;
};

PackedPixels::PackedPixels() : impl_(std::make_unique<Impl>()) {}
PackedPixels::~PackedPixels() = default;

void PackedPixels::to_picture(const std::uint8_t* pixels, Packing packing, int stride, int width, int height,
                              Layout layout, Picture& pic) {
    fit(pic, width, height, layout);
    const AVPixelFormat format = packing == Packing::Rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    const auto copy = impl_->pixels.copy(pixels, stride, format, width, height);
    AVFrame* frame = impl_->frame;
    frame->data[0] = const_cast<std::uint8_t*>(copy.data[0]);  // only read
    frame->linesize[0] = copy.linesize[0];
    frame->width = width;
    frame->height = height;
    frame->format = format;
    convert(frame, *impl_, "the pixels", pic);
}

}  // namespace planefx::media
