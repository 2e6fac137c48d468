/*
 * Copies pixels row by row between the tests' packed planes and the media library's pictures,
 * whose rows may be padded, and builds the still and video helpers on that copy. Random content
 * comes from a seed, so the same seed and size give the same pixels again. Raw videos go straight
 * through libavformat instead of the library's writer. The two conversion helpers each take the
 * next frame of the reader they are given, so comparing their results on one reader relies on
 * write_raw_frames repeating the same bytes in every frame.
 */
#include "media_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "media/reader.h"
#include "media/writer.h"

namespace fs = std::filesystem;

namespace planefx::test {

void ScratchDirTest::SetUp() {
    std::string tmpl = (fs::temp_directory_path() / "fxhost-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so tmpl holds the real name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
}

void ScratchDirTest::TearDown() {
    std::error_code ec;
    // The error_code overload does not throw, so a directory that cannot be removed does not fail
    // the test.
    fs::remove_all(dir_, ec);
}

std::vector<std::string> ScratchDirTest::listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting lets a test compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

Rgb random_rgb(int width, int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Rgb rgb(width, width, height);
    rgb.fill_random(rng);
    return rgb;
}

Plane random_grey(int width, int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Plane p(width, width, height);
    p.fill_random(rng);
    return p;
}

namespace {
// Copies width bytes a row and leaves the destination's padding alone. With width 37, a source
// pitch of 64 and a destination pitch of 37, row 2 goes from byte 128 to byte 74.
void copy_plane(const std::uint8_t* src, int src_pitch, std::uint8_t* dst, int dst_pitch, int width, int height) {
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + static_cast<std::size_t>(y) * dst_pitch, src + static_cast<std::size_t>(y) * src_pitch,
                    width);
}
}  // namespace

Rgb to_rgb(const media::Picture& pic) {
    Rgb rgb(pic.width(), pic.width(), pic.height());
    Plane* planes[3] = {&rgb.r, &rgb.g, &rgb.b};
    for (int i = 0; i < 3; ++i)
        copy_plane(pic.plane(i), pic.pitch(), planes[i]->data(), pic.width(), pic.width(), pic.height());
    return rgb;
}

media::Picture to_picture(const Rgb& rgb) {
    media::Picture pic = media::Picture::rgb(rgb.r.width(), rgb.r.height());
    const Plane* planes[3] = {&rgb.r, &rgb.g, &rgb.b};
    for (int i = 0; i < 3; ++i)
        copy_plane(planes[i]->data(), planes[i]->pitch(), pic.plane(i), pic.pitch(), pic.width(), pic.height());
    return pic;
}

media::Picture to_picture(const Plane& grey) {
    media::Picture pic = media::Picture::grey(grey.width(), grey.height(), grey.width());
    copy_plane(grey.data(), grey.pitch(), pic.plane(0), pic.pitch(), pic.width(), pic.height());
    return pic;
}

void write_png(const std::string& path, const Rgb& rgb) { media::write_picture(path, to_picture(rgb)); }
void write_png(const std::string& path, const Plane& grey) { media::write_picture(path, to_picture(grey)); }

Rgb read_rgb(const std::string& path) { return to_rgb(media::read_picture(path, media::Layout::Rgb)); }

Plane read_grey(const std::string& path) {
    media::Picture pic = media::read_picture(path, media::Layout::Grey);
    Plane p(pic.width(), pic.width(), pic.height());
    copy_plane(pic.plane(0), pic.pitch(), p.data(), p.pitch(), pic.width(), pic.height());
    return p;
}

std::vector<Rgb> read_frames(const std::string& path) {
    media::Reader reader(path, media::Layout::Rgb);
    std::vector<Rgb> frames;
    // One picture serves every read; to_rgb copies its pixels out before the next read refills it.
    media::Picture pic;
    while (reader.read(pic)) frames.push_back(to_rgb(pic));
    return frames;
}

void write_video(const std::string& path, const std::vector<Rgb>& frames) {
    media::OutputSettings s;
    s.path = path;
    media::Writer w(s, {1, 10}, {10, 1});
    for (std::size_t i = 0; i < frames.size(); ++i) w.write(to_picture(frames[i]), static_cast<std::int64_t>(i));
    // Until finish() the output is incomplete, and a writer destroyed without it leaves no file
    // behind.
    w.finish();
}

bool write_raw_frames(const std::string& path, int pixel_format, int width, int height, int frames, std::uint32_t seed,
                      bool tagged) {
    const auto format = static_cast<AVPixelFormat>(pixel_format);
    // More bytes than the frame holds: the raw decoder takes rows of some
    // formats padded (and those of fewer than 8 bits a pixel as bytes).
    const int size = 2 * av_image_get_buffer_size(format, width + 64, height, 64);
    // A refused format or size gives a negative number, still negative when doubled. For 64x32 in
    // YUV 4:2:0 the padded width is 128: 4096 + 1024 + 1024 = 6144 bytes, doubled to 12288.
    if (size <= 0) return false;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, tagged ? "matroska" : "nut", path.c_str()) < 0) return false;
    bool written = false;
    AVPacket* pkt = av_packet_alloc();
    AVStream* st = avformat_new_stream(out, nullptr);
    // Opened last, so the avio_closep at the end of this block always has an open file to close.
    if (pkt && st && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0) {
        st->time_base = {1, 25};
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        st->codecpar->format = format;
        st->codecpar->width = width;
        st->codecpar->height = height;
        if (tagged) {
            // Matroska names raw pixels by their four-character code.
            st->codecpar->codec_tag = avcodec_pix_fmt_to_codec_tag(format);
            st->codecpar->color_space = AVCOL_SPC_BT709;
            st->codecpar->color_range = AVCOL_RANGE_JPEG;
        }
        AVDictionary* quiet = nullptr;
        const int level = av_log_get_level();
        av_log_set_level(AV_LOG_QUIET);  // a format NUT has no tag for is refused here
        const bool started = avformat_write_header(out, &quiet) >= 0;
        // The log level is global to the process, so it is put back whether or not the header was
        // accepted.
        av_log_set_level(level);
        av_dict_free(&quiet);
        if (started && av_new_packet(pkt, size) >= 0) {
            std::mt19937 rng(seed);
            for (int i = 0; i < size; ++i) pkt->data[i] = static_cast<std::uint8_t>(rng());
            written = true;
            for (int i = 0; i < frames && written; ++i) {
                pkt->pts = pkt->dts = i;
                pkt->duration = 1;
                pkt->flags |= AV_PKT_FLAG_KEY;
                // The clone shares the random bytes by reference, so no frame copies them.
                // av_write_frame does not take the packet over, hence the free below.
                AVPacket* copy = av_packet_clone(pkt);
                written = copy && av_write_frame(out, copy) >= 0;
                av_packet_free(&copy);
            }
            // The trailer is written only after every frame went through, and its failure counts
            // too.
            written = written && av_write_trailer(out) >= 0;
        }
        avio_closep(&out->pb);
    }
    // Reached with pkt possibly null, which av_packet_free accepts; the stream is freed along with
    // its context.
    av_packet_free(&pkt);
    avformat_free_context(out);
    return written;
}

media::Picture converted_whole(media::Reader& reader) {
    media::DecodedFrame frame;
    // EXPECT, because gtest's ASSERT macros only work in functions returning void.
    EXPECT_TRUE(reader.read(frame));
    media::Picture pic;
    frame.to_picture(pic);
    return pic;
}

media::Picture converted_in_bands(media::Reader& reader, int count, int* cut) {
    media::DecodedFrame frame;
    EXPECT_TRUE(reader.read(frame));
    media::Picture pic;
    const int n = frame.begin_bands(pic, count);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, count);
    if (cut) *cut = n;
    // fetch_sub returns the value before the subtraction, so each band goes to exactly one thread.
    // With 7 bands, the threads draw 6 down to 0, and each stops at its first negative number.
    std::atomic<int> next{n - 1};
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min(n, 4); ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_sub(1)) >= 0;) frame.convert_band(i);
        });
    // The threads use next and frame by reference, and end_bands must not run while a band is
    // still being converted.
    for (std::thread& t : threads) t.join();
    frame.end_bands(pic);
    return pic;
}

// Compares width bytes in each row of each plane, so pictures with different pitches can still be
// equal.
bool same_pixels(const media::Picture& a, const media::Picture& b) {
    if (a.planes() != b.planes() || a.width() != b.width() || a.height() != b.height()) return false;
    for (int i = 0; i < a.planes(); ++i)
        for (int y = 0; y < a.height(); ++y) {
            const std::uint8_t* ra = a.plane(i) + static_cast<std::ptrdiff_t>(y) * a.pitch();
            const std::uint8_t* rb = b.plane(i) + static_cast<std::ptrdiff_t>(y) * b.pitch();
            if (!std::equal(ra, ra + a.width(), rb)) return false;
        }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened yields an empty string, just as an empty file does.
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are flushed before the
// function returns. An existing file is replaced.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace planefx::test
