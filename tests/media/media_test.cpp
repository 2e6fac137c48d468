// The media library as a plug-in or another program uses it, without
// fxhost: a still or each frame of a video read as planes, grey or RGB, and
// files that appear only once they are complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/errors.h"
#include "media/names.h"
#include "media/reader.h"
#include "media/writer.h"
#include "media_files.h"

namespace planefx::test {
namespace {

using media::Layout;
using media::Picture;

class Media : public ScratchDirTest {};

// The geometries that matter: a single pixel, an odd width (the host pads
// rows), a picture wider than a padded row of 64 bytes is high.
const struct { int width, height; } kSizes[] = {{1, 1}, {37, 23}, {300, 2}};

TEST_F(Media, StillsReadBackAsWrittenInEitherLayout) {
    for (const auto& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const Rgb rgb = random_rgb(s.width, s.height, 1);
        write_png(path("rgb.png"), rgb);
        const Picture colour = media::read_picture(path("rgb.png"), Layout::Rgb);
        ASSERT_EQ(colour.planes(), 3);
        EXPECT_GE(colour.pitch(), s.width);
        EXPECT_TRUE(to_rgb(colour) == rgb);

        const Plane grey = random_grey(s.width, s.height, 2);
        write_png(path("grey.png"), grey);
        const Picture levels = media::read_picture(path("grey.png"), Layout::Grey);
        ASSERT_EQ(levels.planes(), 1);
        // Grey rows are packed: a height map's mean counts every byte.
        EXPECT_EQ(levels.pitch(), s.width);
        EXPECT_TRUE(std::equal(grey.data(), grey.data() + grey.size(), levels.plane(0)));
    }
}

TEST_F(Media, GreyPixelsOfAColourPictureKeepTheirLevel) {
    Rgb rgb(256, 256, 1);
    for (int x = 0; x < 256; ++x) rgb.r.at(x, 0) = rgb.g.at(x, 0) = rgb.b.at(x, 0) = static_cast<std::uint8_t>(x);
    write_png(path("ramp.png"), rgb);
    const Plane grey = read_grey(path("ramp.png"));
    for (int x = 0; x < 256; ++x) EXPECT_EQ(grey.at(x, 0), x);
}

TEST_F(Media, EachFrameOfAVideoInOrder) {
    std::vector<Rgb> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(random_rgb(33, 17, 10 + i));
    write_video(path("clip.mkv"), frames);

    media::Reader reader(path("clip.mkv"), Layout::Rgb);
    EXPECT_EQ(reader.frame_count(), 5);
    std::int64_t last_pts = -1;
    std::size_t n = 0;
    for (Picture pic; reader.read(pic); ++n) {
        ASSERT_LT(n, frames.size());
        EXPECT_TRUE(to_rgb(pic) == frames[n]) << "frame " << n;
        EXPECT_GT(reader.pts(), last_pts);
        last_pts = reader.pts();
    }
    EXPECT_EQ(n, frames.size());
    // A still read from a video is its first frame.
    EXPECT_TRUE(to_rgb(media::read_picture(path("clip.mkv"), Layout::Rgb)) == frames[0]);
}

TEST_F(Media, ErrorsSayWhichFileAndWhy) {
    std::ofstream(path("empty.png")).close();
    write_png(path("wide.png"), random_grey(32768, 1, 3));
    const struct {
        const char* name;
        bool usage;  // UsageError rather than Failure
        const char* message;
    } table[] = {
        {"nothere.png", false, "cannot read '"},
        {"empty.png", false, "empty.png' is empty"},
        {"", false, "is a directory"},
        {"wide.png", false, "the effects take at most 32767 in each direction"},
    };
    for (const auto& t : table) {
        try {
            media::read_picture(path(t.name), Layout::Grey);
            ADD_FAILURE() << "read " << t.name;
        } catch (const UsageError& e) {
            EXPECT_TRUE(t.usage) << e.what();
            EXPECT_NE(std::string(e.what()).find(t.message), std::string::npos) << e.what();
        } catch (const Failure& e) {
            EXPECT_FALSE(t.usage) << e.what();
            EXPECT_NE(std::string(e.what()).find(t.message), std::string::npos) << e.what();
        }
    }
}

// The lossless default cuts pictures of every size into slices that decode
// back exactly, and starts for pictures as large as 9000x9000.
TEST_F(Media, LosslessVideoOfEverySize) {
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {2, 2}, {3, 3}, {5, 3}, {4, 4}, {7, 5}, {1, 300}, {300, 1}, {2, 400}, {353, 289}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const std::vector<Rgb> frames = {random_rgb(s.width, s.height, 1), random_rgb(s.width, s.height, 2)};
        write_video(path("clip.mkv"), frames);
        EXPECT_TRUE(read_frames(path("clip.mkv")) == frames);
    }
    media::OutputSettings settings;
    settings.path = path("large.mkv");
    media::Writer writer(settings, {1, 25}, {25, 1});
    EXPECT_NO_THROW(writer.start(9000, 9000));
}

// Every pixel format the reader converts, in random bytes, converted in
// bands of rows gives the bytes of the conversion of the whole frame: for
// odd and even sizes, bands of one row, and more bands than rows.
TEST_F(Media, AFrameConvertedInBandsIsTheFrameConvertedWhole) {
    const struct { int width, height; } sizes[] = {{1, 1}, {37, 23}, {130, 66}};
    const int counts[] = {2, 7, 64};
    int formats = 0, split = 0;
    for (const AVPixFmtDescriptor* d = nullptr; (d = av_pix_fmt_desc_next(d));) {
        if (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) continue;
        const AVPixelFormat f = av_pix_fmt_desc_get_id(d);
        if (sws_isSupportedInput(f) <= 0) continue;
        SCOPED_TRACE(d->name);
        bool held = false;
        for (std::size_t k = 0; k < std::size(sizes); ++k) {
            const auto& s = sizes[k];
            // Subsampled formats come in whole chroma samples.
            if (s.width % (1 << d->log2_chroma_w) || s.height % (1 << d->log2_chroma_h)) continue;
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
            const int frames = 1 + static_cast<int>(std::size(counts));
            if (!write_raw_frames(path("frames.nut"), f, s.width, s.height, frames, static_cast<std::uint32_t>(k + 1)))
                break;
            for (const Layout layout : {Layout::Rgb, Layout::Grey}) {
                Picture whole;
                try {
                    media::Reader reader(path("frames.nut"), layout);
                    whole = converted_whole(reader);
                    held = true;
                    for (const int count : counts) {
                        SCOPED_TRACE(std::to_string(count) + " bands");
                        int cut = 0;
                        const Picture banded = converted_in_bands(reader, count, &cut);
                        ASSERT_TRUE(same_pixels(banded, whole));
                        split += cut > 1;
                    }
                } catch (const Failure& e) {
                    // Raw frames the decoder takes in another size (pixels
                    // of fewer than 8 bits, Bayer patterns), refused on the
                    // first frame.
                    ASSERT_TRUE(whole.empty()) << e.what();
                    break;
                }
            }
        }
        formats += held;
    }
    // The table is the formats NUT holds: most of FFmpeg's.
    EXPECT_GT(formats, 60);
    EXPECT_GT(split, 0);
}

// The bands' converters take the colour matrix and range the frames
// declare, as the whole frame's does: the same bytes, which those of the
// matrix and range a frame says nothing of are not.
TEST_F(Media, BandsConvertWithTheMatrixAndRangeTheFramesDeclare) {
    for (const AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422}) {
        SCOPED_TRACE(av_get_pix_fmt_name(f));
        ASSERT_TRUE(write_raw_frames(path("tagged.mkv"), f, 64, 32, 3, 5, true));
        ASSERT_TRUE(write_raw_frames(path("plain.nut"), f, 64, 32, 1, 5));
        media::Reader reader(path("tagged.mkv"), Layout::Rgb);
        const Picture whole = converted_whole(reader);
        media::Reader plain(path("plain.nut"), Layout::Rgb);
        ASSERT_FALSE(same_pixels(converted_whole(plain), whole)) << "the tags change nothing";
        for (const int count : {2, 7}) {
            int cut = 0;
            EXPECT_TRUE(same_pixels(converted_in_bands(reader, count, &cut), whole)) << count << " bands";
            EXPECT_EQ(cut, count);
        }
    }
}

// Raw frames hand the encoder the picture's own planes: what is written is
// the picture as it was when written, though the caller fills it with the
// next frame at once; also in pictures whose rows are not the host's pitch.
TEST_F(Media, RawFramesAreThePicturesAsTheyWereWritten) {
    const struct { int width, height, pitch; } sizes[] = {{1, 1, 0}, {37, 23, 0}, {37, 23, 41}, {130, 3, 0}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " pitch " + std::to_string(s.pitch));
        std::vector<Rgb> frames;
        for (std::uint32_t i = 0; i < 4; ++i) frames.push_back(random_rgb(s.width, s.height, 10 + i));
        {
            const char* name = "raw.nut";
            media::OutputSettings settings;
            settings.path = path(name);
            settings.codec = "rawvideo";
            media::Writer writer(settings, {1, 25}, {25, 1});
            Picture pic = Picture::rgb(s.width, s.height, s.pitch);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                for (int y = 0; y < s.height; ++y)
                    for (int x = 0; x < s.width; ++x) {
                        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * pic.pitch() + x;
                        pic.r()[at] = frames[i].r.at(x, y);
                        pic.g()[at] = frames[i].g.at(x, y);
                        pic.b()[at] = frames[i].b.at(x, y);
                    }
                writer.write(pic, static_cast<std::int64_t>(i));
                pic.fill({0xAA, 0x55, 0x0F});
            }
            writer.finish();
            EXPECT_TRUE(read_frames(path(name)) == frames);
        }
    }
}

TEST_F(Media, UrlsAreRefused) {
    for (const char* url : {"http://127.0.0.1:9/in.png", "tcp://127.0.0.1:9", "concat:a.png|b.png"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(media::Reader(url, Layout::Rgb), UsageError);
        media::OutputSettings s;
        s.path = std::string(url) + ".mkv";
        EXPECT_THROW(media::Writer(s, {1, 25}, {25, 1}), UsageError);
    }
}

TEST_F(Media, AnOutputLeftUnfinishedLeavesNoFile) {
    for (const char* name : {"out.png", "out.mkv"}) {
        {
            media::OutputSettings s;
            s.path = path(name);
            media::Writer w(s, {1, 25}, {25, 1});
            w.write(to_picture(random_rgb(20, 10, 4)), 0);
        }
        EXPECT_TRUE(listing().empty()) << name;
    }
}

// A sequence's files are named as FFmpeg's muxer and demuxer name them,
// for every width it fills in whole; a wider one, which FFmpeg cuts short,
// is refused.
TEST(Names, FramesAreNamedAsFFmpegNamesThem) {
    std::mt19937 random(5);
    std::vector<int> numbers = {0, 1, 9, 10, 99, 100, 999999999, 1000000000, 2147483647};
    for (int i = 0; i < 200; ++i) numbers.push_back(static_cast<int>(random() % 2147483648u));
    for (int width = 0; width <= 25; ++width) {
        for (const char* form : {"d/f%0Nd.png", "f%Nd%%.png", "%0Nd"}) {
            std::string pattern = form;
            pattern.replace(pattern.find('N'), 1, width ? std::to_string(width) : "");
            SCOPED_TRACE(pattern);
            if (width > 19) {
                EXPECT_THROW(media::refuse_wide_pattern(pattern, true), UsageError);
                EXPECT_THROW(media::refuse_wide_pattern(pattern), UsageError);
            } else {
                EXPECT_NO_THROW(media::refuse_wide_pattern(pattern, true));
            }
            for (int n : numbers) {
                char name[1024];
                ASSERT_EQ(av_get_frame_filename2(name, sizeof name, pattern.c_str(), n, 0), 0);
                if (width <= 19) {
                    EXPECT_EQ(media::frame_name(pattern, n), name) << n;
                    EXPECT_TRUE(media::is_frame_of(pattern, name)) << name;
                    // Narrower than the width: FFmpeg never writes it.
                    std::string narrower = name;
                    const std::size_t at = pattern.find('%');
                    if (std::to_string(n).size() < static_cast<std::size_t>(width)) {
                        narrower.erase(at, 1);
                        EXPECT_FALSE(media::is_frame_of(pattern, narrower)) << narrower;
                    }
                } else if (n < 10) {
                    // Cut to 19 digits: frames 0 to 9 share a name.
                    EXPECT_NE(media::frame_name(pattern, n), name) << n;
                }
            }
        }
    }
}

}  // namespace
}  // namespace planefx::test
