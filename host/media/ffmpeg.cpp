#include "ffmpeg.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "stop.h"

namespace planefx::media {

namespace {
extern "C" int interrupt_callback(void*) { return stop_requested() ? 1 : 0; }
}  // namespace

const AVIOInterruptCB kInterrupt = {interrupt_callback, nullptr};

bool is_yuv(AVPixelFormat f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

}  // namespace planefx::media
