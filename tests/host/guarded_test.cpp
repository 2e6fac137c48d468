// Pictures that FFmpeg's converter reads or writes in guarded memory: ctest
// runs this program with PLANEFX_GUARD_PLANES set, so every plane of a
// picture, and every plane the media library hands the converter in place
// of one, ends right before a page that faults. The libraries are not built
// with the sanitizers, and overrun a plane by a few bytes unseen in a plain
// build; here the first byte past what a plane holds stops the test. The
// pixels of a caller's own (a frei0r host's frame, a NumPy array) are given
// in guarded memory too, ending with their last pixel.
//
// The sizes are where the converter's 8 and 16 bytes at a time overran
// rows: pictures 1 to 5 pixels wide, small colour maps, and a picture too
// wide for the host's rounded pitch.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <string>
#include <vector>

#include "guarded.h"
#include "host_support.h"
#include "media/reader.h"
#include "media/writer.h"

namespace planefx::test {
namespace {

using media::Layout;
using media::PackedPixels;
using media::Picture;

struct Size {
    int width, height;
};
const Size kSizes[] = {{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {4, 4}, {2, 16}, {1, 1}, {32767, 2}};

std::string name_of(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// The first `width` columns of a picture.
Rgb left_of(const Rgb& rgb, int width) {
    Rgb part(width, width, rgb.r.height());
    for (int y = 0; y < rgb.r.height(); ++y)
        for (int x = 0; x < width; ++x) {
            part.r.at(x, y) = rgb.r.at(x, y);
            part.g.at(x, y) = rgb.g.at(x, y);
            part.b.at(x, y) = rgb.b.at(x, y);
        }
    return part;
}

class GuardedPlanes : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        ASSERT_NE(std::getenv("PLANEFX_GUARD_PLANES"), nullptr) << "run by ctest, which guards the planes";
    }
};

// A colour's grey level is the pixel's own: the narrow picture's levels are
// those of the same pixels at the left of a picture 64 pixels wide, whose
// rows no conversion overruns.
TEST_F(GuardedPlanes, ColoursReadAsGreyHaveTheirLevelsInAWiderPicture) {
    for (const Size s : kSizes) {
        SCOPED_TRACE(name_of(s));
        const Rgb wide = random_rgb(std::max(64, s.width), s.height, 1);
        const Rgb narrow = left_of(wide, s.width);
        write_png(path("wide.png"), wide);
        write_png(path("narrow.png"), narrow);
        EXPECT_TRUE(read_rgb(path("narrow.png")) == narrow);
        const Plane all = read_grey(path("wide.png")), levels = read_grey(path("narrow.png"));
        ASSERT_EQ(levels.width(), s.width);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) ASSERT_EQ(levels.at(x, y), all.at(x, y)) << x << "," << y;
    }
}

// Packed pixels of the caller's, ending where readable memory ends, become
// the planes a file of those colours gives.
TEST_F(GuardedPlanes, PackedPixelsEndingAtTheirLastPixelGiveTheLevelsOfAFile) {
    for (const Size s : kSizes) {
        SCOPED_TRACE(name_of(s));
        const Rgb rgb = random_rgb(s.width, s.height, 2);
        write_png(path("colours.png"), rgb);
        const Plane want = read_grey(path("colours.png"));
        for (const auto packing : {PackedPixels::Packing::Rgb, PackedPixels::Packing::Rgba}) {
            const int channels = packing == PackedPixels::Packing::Rgb ? 3 : 4;
            SCOPED_TRACE(channels);
            std::vector<std::uint8_t> bytes;
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) {
                    bytes.insert(bytes.end(), {rgb.r.at(x, y), rgb.g.at(x, y), rgb.b.at(x, y)});
                    if (channels == 4) bytes.push_back(255);
                }
            const fuzz::GuardedBuffer pixels = fuzz::guarded_copy(bytes.data(), bytes.size());
            PackedPixels converter;
            Picture grey, colour;
            converter.to_picture(pixels.data(), packing, channels * s.width, s.width, s.height, Layout::Grey, grey);
            converter.to_picture(pixels.data(), packing, channels * s.width, s.width, s.height, Layout::Rgb, colour);
            ASSERT_EQ(grey.pitch(), s.width);  // rows packed, as the reader gives them
            EXPECT_TRUE(std::equal(want.data(), want.data() + want.size(), grey.plane(0)));
            EXPECT_TRUE(to_rgb(colour) == rgb);
        }
    }
}

// Pictures written through the converter (the encoders of PPM and BMP take
// packed RGB or BGR): grey planes with packed rows, and narrow colour ones.
TEST_F(GuardedPlanes, PicturesWrittenThroughTheConverterReadBackAsTheyWere) {
    for (const Size s : kSizes) {
        SCOPED_TRACE(name_of(s));
        const Plane grey = random_grey(s.width, s.height, 3);
        const Rgb rgb = random_rgb(s.width, s.height, 4);
        for (const char* name : {"out.ppm", "out.bmp"}) {
            SCOPED_TRACE(name);
            media::write_picture(path(name), to_picture(grey));
            const Rgb back = read_rgb(path(name));
            EXPECT_TRUE(back.r == grey && back.g == grey && back.b == grey);
            media::write_picture(path(name), to_picture(rgb));
            EXPECT_TRUE(read_rgb(path(name)) == rgb);
        }
    }
}

// Each band's converter writes its rows of planes that keep FFmpeg's rule,
// or of the copies the reader makes of planes that do not (the picture too
// wide for a rounded pitch), and reads the decoder's frame: nothing past
// either, whatever the band.
TEST_F(GuardedPlanes, BandsOfTheConversionStayWithinThePlanes) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,
                                     AV_PIX_FMT_NV12,     AV_PIX_FMT_YUYV422,     AV_PIX_FMT_RGB24,
                                     AV_PIX_FMT_RGBA,     AV_PIX_FMT_GBRP,        AV_PIX_FMT_GRAY8,
                                     AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_RGB48LE};
    for (const AVPixelFormat f : formats) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
        SCOPED_TRACE(d->name);
        for (const Size s : kSizes) {
            if (s.width % (1 << d->log2_chroma_w) || s.height % (1 << d->log2_chroma_h)) continue;
            SCOPED_TRACE(name_of(s));
            ASSERT_TRUE(write_raw_frames(path("frames.nut"), f, s.width, s.height, 3, 8));
            for (const Layout layout : {Layout::Rgb, Layout::Grey}) {
                media::Reader reader(path("frames.nut"), layout);
                const Picture whole = converted_whole(reader);
                for (const int count : {2, 5}) EXPECT_TRUE(same_pixels(converted_in_bands(reader, count), whole));
            }
        }
    }
}

// fxhost with side pictures of those sizes in colour (read as grey) and
// with inputs of those sizes, its own planes guarded (it inherits the
// environment).
TEST_F(GuardedPlanes, FxhostReadsAndWritesThemWhole) {
    const Rgb picture = random_rgb(40, 24, 5), fore = random_rgb(40, 24, 6);
    write_png(path("picture.png"), picture);
    write_png(path("fore.png"), fore);
    for (const Size s : kSizes) {
        if (s.width > 40) continue;  // a matte no larger than the picture
        SCOPED_TRACE(name_of(s));
        write_png(path("side.png"), random_rgb(s.width, s.height, 7));
        const std::vector<std::vector<std::string>> runs = {
            {"lensshift", "--map", path("side.png"), "--displace-x", "3", path("picture.png"), path("out.png")},
            {"mattemix", "--foreground", path("fore.png"), "--alpha", path("side.png"), path("picture.png"),
             path("out.png")},
            {"toneshift", "--hue", "40", path("side.png"), path("out.ppm")},
            {"ringunwrap", path("side.png"), path("out.mkv")},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(args[0]);
            const ProcessResult r = fxhost(args);
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

}  // namespace
}  // namespace planefx::test
