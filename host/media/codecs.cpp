#include "codecs.h"

#include <cstdio>
#include <cstring>

#include "errors.h"
#include "names.h"

namespace planefx::media {

namespace {

// What fxhost does with each encoder it knows, options written as
// FFmpeg's key=value:key=value.
struct EncoderDefaults {
    const char* encoder;
    // Tried in table order for a container that has no picture format of
    // its own: each stores planar RGB without loss, given `chosen`.
    bool lossless;
    const char* chosen;  // options when fxhost picks it as the lossless default
    const char* always;  // options whenever it encodes pictures at least...
    int min_extent;      // ...this large in both directions
};

// ffv1: version 3 with a fixed number of slices, so the encoder can use
// threads and the file does not depend on how many; every slice carries a
// checksum. A picture smaller than 16 pixels cannot be cut into 16 slices.
// png, apng: Paeth prediction makes PNGs of photographs and gradients about
// a third smaller than FFmpeg's default of none.
// clang-format off
constexpr EncoderDefaults kEncoders[] = {
    // encoder       lossless  chosen        always                           min_extent
    {"ffv1",         true,     "",           "level=3:slices=16:slicecrc=1",  16},
    {"libx264rgb",   true,     "qp=0",       "",                              0},
    {"libvpx-vp9",   true,     "lossless=1", "",                              0},
    {"libwebp",      true,     "lossless=1", "",                              0},
    {"png",          false,    "",           "pred=paeth",                    0},
    {"apng",         false,    "",           "pred=paeth",                    0},
};
// clang-format on

void add_options(AVDictionary** options, const char* text) {
    if (*text) av_dict_parse_string(options, text, "=", ":", 0);
}

}  // namespace

bool is_still_format(const AVOutputFormat* f) {
    return std::strcmp(f->name, "image2") == 0 || std::strcmp(f->name, "image2pipe") == 0 ||
           std::strcmp(f->name, "apng") == 0;
}

const AVCodec* choose_encoder(const OutputSettings& settings, const AVOutputFormat* ofmt, AVDictionary** options) {
    const std::string& path = settings.path;
    if (!settings.codec.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(settings.codec.c_str());
        if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("--codec: no video encoder named '" + settings.codec +
                             "'\nffmpeg -encoders lists them (e.g. ffv1, libx264rgb, png).");
        if (avformat_query_codec(ofmt, codec->id, FF_COMPLIANCE_NORMAL) == 0)
            throw UsageError("--codec: the " + std::string(ofmt->name) + " format cannot hold " + codec->name +
                             " video\nChoose another codec, or another container (.mkv holds most).");
        return codec;
    }
    const AVCodec* codec = nullptr;
    if (is_pipe(path) && settings.format.empty()) {
        // Raw planes: the cheapest lossless way through a pipe.
        codec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    } else if (is_still_format(ofmt)) {
        AVCodecID id =
            std::strcmp(ofmt->name, "apng") == 0
                ? AV_CODEC_ID_APNG
                : av_guess_codec(ofmt, nullptr, is_pipe(path) ? "x.png" : path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
        codec = avcodec_find_encoder(id);
    } else {
        for (const EncoderDefaults& e : kEncoders) {
            if (!e.lossless) continue;
            const AVCodec* cand = avcodec_find_encoder_by_name(e.encoder);
            if (cand && avformat_query_codec(ofmt, cand->id, FF_COMPLIANCE_NORMAL) == 1) {
                codec = cand;
                add_options(options, e.chosen);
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
    return codec;
}

void add_encoder_defaults(const AVCodec* codec, int width, int height, AVDictionary** options) {
    for (const EncoderDefaults& e : kEncoders)
        if (std::strcmp(codec->name, e.encoder) == 0 && width >= e.min_extent && height >= e.min_extent)
            add_options(options, e.always);
}

}  // namespace planefx::media
