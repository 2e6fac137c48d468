// What the reader hands a decoded frame over in, and the conversion of
// frames into planes that decoded frames and packed pixels share. Part of
// the reader, not of the library's interface.
#pragma once

#include <string>
#include <vector>

#include "ffmpeg.h"
#include "reader.h"

namespace planefx::media {

// A frame as the decoder gave it, with what its conversion needs to know,
// and for a conversion in bands a converter for each band and the planes
// they write.
struct DecodedFrame::Impl : FrameAndConverter {
    Layout layout = Layout::Rgb;
    std::string path;
    std::vector<SwsContext*> band_sws;
    AVFrame* band_out = nullptr;  // the planes of the bands, borrowed
    FfmpegPlanes<std::uint8_t> out;
    std::vector<int> band_starts;  // band i: rows [band_starts[i], band_starts[i + 1])
    Picture* target = nullptr;     // the picture the bands convert into
    bool whole = false;            // one band, the conversion of the whole frame
    bool copied = false;           // the bands copy rows: the frame is in the planes' format
    ~Impl() {
        for (SwsContext* s : band_sws) sws_freeContext(s);
        av_frame_free(&band_out);
    }
};

}  // namespace planefx::media
