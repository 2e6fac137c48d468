// Inputs as they come: damaged or cut short, timed irregularly, with alpha
// or more than 8 bits per sample. fxhost refuses a damaged input and names
// the frame, or goes on past the damage when asked, with a warning for each;
// it keeps every frame's timestamp; and it says what it leaves out of a
// picture. Fixtures are made here, by the media library and by ffmpeg.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <utility>

#include "host_support.h"
#include "media/reader.h"

namespace planefx::test {
namespace {

constexpr int kFrames = 12;  // of the damaged videos, at 10 a second

class Inputs : public ScratchDirTest {
protected:
    // A video of kFrames frames: FFV1 with slice checksums, as fxhost writes
    // it, in Matroska, NUT and AVI; H.264 in an MP4 with its index in front,
    // so that a cut loses frames rather than the index.
    void make_video(const std::string& name) {
        std::vector<Rgb> frames;
        for (int i = 0; i < kFrames; ++i) frames.push_back(random_rgb(32, 24, 100 + i));
        if (!name.ends_with(".mp4")) {
            write_video(path(name), frames);
            return;
        }
        write_video(path("source.mkv"), frames);
        ffmpeg({"-i", path("source.mkv"), "-c:v", "libx264rgb", "-qp", "0", "-movflags", "+faststart", path(name)});
    }

    // ffmpeg or ffprobe on the test directory; their standard output.
    std::string tool(const std::string& name, std::vector<std::string> args) {
        return run_tool(name, std::move(args), path("tool-output.txt"));
    }
    void ffmpeg(std::vector<std::string> args) {
        args.insert(args.begin(), "-y");
        tool("ffmpeg", args);
    }

    struct Packet {
        std::size_t pos = 0, size = 0;
    };
    // The video packets of a file, as the container lays them out.
    std::vector<Packet> packets(const std::string& file) {
        std::istringstream out(tool("ffprobe", {"-select_streams", "v", "-show_entries", "packet=pos,size", "-of",
                                                "default=noprint_wrappers=1", path(file)}));
        std::vector<Packet> found;
        for (std::string line; std::getline(out, line);) {
            if (line.starts_with("size=")) found.push_back({0, std::stoul(line.substr(5))});
            if (line.starts_with("pos=") && !found.empty()) found.back().pos = std::stoul(line.substr(4));
        }
        return found;
    }
    void write(const std::string& file, const std::string& bytes) {
        std::ofstream(path(file), std::ios::binary) << bytes;
    }

    // Each frame's timestamp in seconds, as the media library reads it.
    std::vector<double> timestamps(const std::string& file) {
        media::Reader reader(path(file), media::Layout::Rgb);
        const double tb = static_cast<double>(reader.time_base().num) / reader.time_base().den;
        std::vector<double> ts;
        for (media::Picture pic; reader.read(pic);) ts.push_back(static_cast<double>(reader.pts()) * tb);
        return ts;
    }
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// --- damaged and truncated input ------------------------------------------------

struct DamageCase {
    const char* file;
    // Cut inside the packet of this frame (from 0), or flip a byte in the
    // middle of the packets of these frames.
    int cut_at = -1;
    std::vector<int> flipped = {};

    std::string name() const {
        const std::string ext = std::string(file).substr(std::string(file).find('.') + 1);
        return ext + (cut_at >= 0 ? "_cut_in_frame_" + std::to_string(cut_at) : std::string("_flipped_bytes"));
    }
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name(); }

class Damage : public Inputs, public ::testing::WithParamInterface<DamageCase> {};

// What names the frame where the damage is: a decoder that fails on the
// frame cut short, or a container that ends after the frame before it.
std::regex cut_named(int frame) {
    return std::regex("(at frame " + std::to_string(frame + 1) + "|after frame " + std::to_string(frame) +
                      ") \\(at [0-9.]+ s\\)");
}

TEST_P(Damage, FailsNamingTheFrameOrGoesOnWithAWarningForEach) {
    REQUIRE_MODULE("toneshift");
    const DamageCase& c = GetParam();
    make_video(c.file);
    const std::vector<Packet> laid_out = packets(c.file);
    ASSERT_EQ(laid_out.size(), static_cast<std::size_t>(kFrames));
    std::string bytes = read_file(path(c.file));
    if (c.cut_at >= 0) {
        const Packet& p = laid_out[static_cast<std::size_t>(c.cut_at)];
        bytes.resize(p.pos + p.size / 2);
    }
    for (int f : c.flipped) {
        const Packet& p = laid_out[static_cast<std::size_t>(f)];
        bytes[p.pos + p.size / 2] ^= 0x55;
    }
    write("damaged-" + std::string(c.file), bytes);
    const std::string input = path("damaged-" + std::string(c.file));

    // By default: exit status 1, the frame named, nothing written.
    const std::vector<std::string> before = listing();
    ProcessResult r = fxhost({"toneshift", "--hue", "9", input, path("out.mkv")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(listing(), before);
    EXPECT_NE(r.err.find("--keep-going-past-damage"), std::string::npos) << r.err;
    if (c.cut_at >= 0) {
        EXPECT_TRUE(std::regex_search(r.err, cut_named(c.cut_at))) << r.err;
    }
    if (!c.flipped.empty()) {
        EXPECT_NE(r.err.find("is damaged at frame " + std::to_string(c.flipped[0] + 1) + " (at 0." +
                             std::to_string(c.flipped[0]) + "00 s): ffv1: slice CRC mismatch"),
                  std::string::npos)
            << r.err;
    }

    // Asked to go on: the frames FFmpeg decodes, a warning for each damage.
    r = fxhost({"toneshift", "--keep-going-past-damage", "--hue", "9", input, path("out.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t got = read_frames(path("out.mkv")).size();
    if (c.cut_at >= 0) {
        EXPECT_TRUE(std::regex_search(r.err, cut_named(c.cut_at))) << r.err;
        EXPECT_GE(got, static_cast<std::size_t>(c.cut_at));
        EXPECT_LE(got, static_cast<std::size_t>(c.cut_at + 1));
    }
    if (!c.flipped.empty()) {
        // The damaged frames are kept, as FFmpeg conceals them.
        EXPECT_EQ(got, static_cast<std::size_t>(kFrames));
        EXPECT_EQ(count(r.err, "warning: "), c.flipped.size()) << r.err;
        for (int f : c.flipped)
            EXPECT_NE(r.err.find("warning: '" + input + "' is damaged at frame " + std::to_string(f + 1) + " "),
                      std::string::npos)
                << r.err;
    }
}

std::vector<DamageCase> damage_cases() {
    std::vector<DamageCase> cases;
    for (const char* file : {"video.mkv", "video.nut", "video.avi", "video.mp4"}) {
        for (int at : {3, 7, kFrames - 1}) cases.push_back({file, at});
        // FFV1's slice checksums; H.264 has none.
        if (!std::string(file).ends_with(".mp4")) cases.push_back({file, -1, {2, 5, 8}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Host, Damage, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name(); });

TEST_F(Inputs, AnUndamagedInputPassesUntouched) {
    REQUIRE_MODULE("toneshift");
    for (const char* file : {"video.mkv", "video.nut", "video.avi", "video.mp4"}) {
        make_video(file);
        ProcessResult r = fxhost({"toneshift", path(file), path("out.mkv")});
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        EXPECT_EQ(r.err, "") << file;
        EXPECT_EQ(read_frames(path("out.mkv")).size(), static_cast<std::size_t>(kFrames)) << file;
    }
}

// --- timing ---------------------------------------------------------------------

struct TimingCase {
    const char* name;
    int first_rate, second_rate;  // frames a second of the two parts
    const char* input;            // made by ffmpeg
    const char* output;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class Timing : public Inputs, public ::testing::WithParamInterface<TimingCase> {};

// A clip whose frame rate changes: half a second at one rate, then another,
// as ffmpeg's concat filter joins them; every frame keeps its timestamp.
TEST_P(Timing, EveryFrameKeepsItsTimestamp) {
    REQUIRE_MODULE("toneshift");
    const TimingCase& c = GetParam();
    const std::string input = c.input;
    const std::string part = "testsrc2=size=32x24:duration=0.5:rate=";
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     part + std::to_string(c.first_rate),
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     part + std::to_string(c.second_rate),
                                     "-filter_complex",
                                     "[0][1]concat=n=2:v=1",
                                     "-fps_mode",
                                     "vfr"};
    if (input.ends_with(".mp4")) args.insert(args.end(), {"-c:v", "libx264rgb", "-qp", "0"});
    else args.insert(args.end(), {"-c:v", "ffv1"});
    args.push_back(path(input));
    ffmpeg(args);

    ProcessResult r = fxhost({"toneshift", "--hue", "5", path(input), path(c.output)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> want = timestamps(input), got = timestamps(c.output);
    // Both rates, and so a clip of about a second.
    ASSERT_GE(want.size(), static_cast<std::size_t>((c.first_rate + c.second_rate) / 2 - 1));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 0.0005) << "frame " << i;  // Matroska holds milliseconds
}

INSTANTIATE_TEST_SUITE_P(Host, Timing,
                         ::testing::Values(TimingCase{"slow_then_fast_mkv_to_mkv", 10, 100, "in.mkv", "out.mkv"},
                                           TimingCase{"fast_then_slow_mkv_to_mkv", 100, 10, "in.mkv", "out.mkv"},
                                           TimingCase{"slow_then_fast_mp4_to_mkv", 10, 100, "in.mp4", "out.mkv"},
                                           TimingCase{"fast_then_slow_mp4_to_mp4", 100, 10, "in.mp4", "out.mp4"},
                                           TimingCase{"slow_then_fast_mkv_to_nut", 10, 100, "in.mkv", "out.nut"},
                                           TimingCase{"fast_then_slow_mkv_to_avi", 100, 10, "in.mkv", "out.avi"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip that starts late, or is joined from parts of different rates
// without re-encoding (the container then tells the first part's frame
// duration for every frame): every frame keeps its time relative to the
// first, and the clip its length. A container that cannot hold the times
// says so.
struct ClipCase {
    const char* name;
    enum Make { LateStart, JoinedParts } make;
    const char* input;
    const char* output;
    double start;              // of the output's first frame
    const char* warning = "";  // of the one warning, after the output's name; empty: none
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class Clip : public Inputs, public ::testing::WithParamInterface<ClipCase> {
protected:
    // The length of a file as ffprobe tells it: from its start to its end.
    double length(const std::string& file) {
        std::istringstream told(
            tool("ffprobe", {"-show_entries", "format=start_time,duration", "-of", "csv=p=0", path(file)}));
        double start = 0, end = 0;
        char comma = 0;
        told >> start >> comma >> end;
        return end - start;
    }
};

TEST_P(Clip, KeepsItsFramesTimesRelativeToTheFirstAndItsLength) {
    REQUIRE_MODULE("toneshift");
    const ClipCase& c = GetParam();
    const std::string part = "testsrc2=size=32x24:duration=1:rate=";
    double want_length = 1;
    if (c.make == ClipCase::LateStart) {
        ffmpeg({"-f", "lavfi", "-i", part + "25", "-c:v", "ffv1", "-output_ts_offset", "1.48", path(c.input)});
    } else {
        ffmpeg({"-f", "lavfi", "-i", part + "5", "-c:v", "ffv1", path("slow.mkv")});
        ffmpeg({"-f", "lavfi", "-i", part + "50", "-c:v", "ffv1", path("fast.mkv")});
        std::ofstream(path("parts.txt")) << "file slow.mkv\nfile fast.mkv\n";
        ffmpeg({"-f", "concat", "-i", path("parts.txt"), "-c", "copy", path(c.input)});
        want_length = 2;
    }
    const ProcessResult r = fxhost({"toneshift", "-q", "--hue", "5", path(c.input), path(c.output)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> want = timestamps(c.input), got = timestamps(c.output);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_NEAR(got[0], c.start, 0.0005);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i] - got[0], want[i] - want[0], 0.0005) << "frame " << i;
    EXPECT_NEAR(length(c.output), want_length, 0.0015);
    if (*c.warning)
        EXPECT_NE(r.err.find("fxhost: warning: '" + path(c.output) + "' " + c.warning + "\n"), std::string::npos)
            << r.err;
    else EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Host, Clip,
    ::testing::Values(ClipCase{"late_start_mkv_to_mkv", ClipCase::LateStart, "in.mkv", "out.mkv", 1.48},
                      ClipCase{"late_start_mkv_to_mp4", ClipCase::LateStart, "in.mkv", "out.mp4", 1.48},
                      ClipCase{"late_start_mkv_to_avi", ClipCase::LateStart, "in.mkv", "out.avi", 0,
                               "holds no start time, so its frames start at 0 s, not at the input's 1.480 s"},
                      ClipCase{"late_start_mkv_to_y4m", ClipCase::LateStart, "in.mkv", "out.y4m", 0,
                               "holds no start time, so its frames start at 0 s, not at the input's 1.480 s"},
                      ClipCase{"joined_mkv_to_mkv", ClipCase::JoinedParts, "in.mkv", "out.mkv", 0},
                      ClipCase{"joined_mkv_to_mp4", ClipCase::JoinedParts, "in.mkv", "out.mp4", 0},
                      ClipCase{"joined_mkv_to_mov", ClipCase::JoinedParts, "in.mkv", "out.mov", 0},
                      ClipCase{"joined_mkv_to_avi", ClipCase::JoinedParts, "in.mkv", "out.avi", 0},
                      // NUT tells neither frame durations nor the last frame's end.
                      ClipCase{"joined_nut_to_mkv", ClipCase::JoinedParts, "in.nut", "out.mkv", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A container that times its frames by a rate coarser than the input's
// frames moves them, and says so.
TEST_F(Inputs, ACoarseRateThatMovesFramesIsTold) {
    REQUIRE_MODULE("toneshift");
    const std::string part = "testsrc2=size=32x24:duration=1:rate=";
    ffmpeg({"-f", "lavfi", "-i", part + "5", "-c:v", "ffv1", path("slow.mkv")});
    ffmpeg({"-f", "lavfi", "-i", part + "50", "-c:v", "ffv1", path("fast.mkv")});
    std::ofstream(path("parts.txt")) << "file slow.mkv\nfile fast.mkv\n";
    ffmpeg({"-f", "concat", "-i", path("parts.txt"), "-c", "copy", path("in.nut")});
    const ProcessResult r = fxhost({"toneshift", "-q", path("in.nut"), path("out.avi")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "fxhost: warning: '" + path("out.avi") +
                         "' times its frames in steps of 1/5 s, one frame a step, so frame 7, at 1.020 s of the "
                         "input, is written at 1.200 s; later frames may move too (.mkv keeps every frame's time)\n");
}

// --- what the planes leave out --------------------------------------------------

struct ReductionCase {
    const char* name;
    std::vector<std::string> make;  // ffmpeg's arguments, before the file name
    const char* file;
    const char* warning;  // what stderr says, once; null: nothing
    bool as_map = false;  // read as lensshift's height map (grey levels)
};

void PrintTo(const ReductionCase& c, std::ostream* os) { *os << c.name; }

class Reduction : public Inputs, public ::testing::WithParamInterface<ReductionCase> {};

TEST_P(Reduction, IsToldOnceAsAWarning) {
    const ReductionCase& c = GetParam();
    REQUIRE_MODULE(c.as_map ? "lensshift" : "toneshift");
    std::vector<std::string> make = {"-f", "lavfi", "-i"};
    make.insert(make.end(), c.make.begin(), c.make.end());
    make.push_back(path(c.file));
    ffmpeg(make);
    write_png(path("background.png"), random_rgb(16, 8, 1));
    ProcessResult r = c.as_map ? fxhost({"lensshift", "--map", path(c.file), path("background.png"), path("out.png")})
                               : fxhost({"toneshift", path(c.file), path("out.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.warning) {
        EXPECT_EQ(r.err, "");
        return;
    }
    const std::string said = "fxhost: warning: '" + path(c.file) + "' has " + c.warning;
    EXPECT_EQ(count(r.err, said), 1u) << r.err;
    EXPECT_EQ(count(r.err, "warning:"), 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Host, Reduction,
    ::testing::Values(
        ReductionCase{"translucent_png",
                      {"color=c=red@0.5:size=16x8,format=rgba", "-frames:v", "1"},
                      "in.png",
                      "an alpha channel (rgba); the effects take 8-bit colour without alpha, so the alpha channel is "
                      "left out"},
        ReductionCase{"opaque_alpha_png", {"color=c=red:size=16x8,format=rgba", "-frames:v", "1"}, "in.png", nullptr},
        ReductionCase{
            "opaque_palette_png", {"testsrc2=size=16x8", "-frames:v", "1", "-pix_fmt", "pal8"}, "in.png", nullptr},
        ReductionCase{"sixteen_bit_png",
                      {"testsrc2=size=16x8", "-frames:v", "1", "-pix_fmt", "rgb48be"},
                      "in.png",
                      "16 bits per sample (rgb48be); the effects take 8-bit colour without alpha, so each sample is "
                      "reduced to 8 bits"},
        ReductionCase{"translucent_ten_bit_video",
                      {"color=c=red@0.5:size=16x8:duration=0.3,format=yuva444p10le", "-c:v", "ffv1"},
                      "in.mkv",
                      "an alpha channel and 10 bits per sample (yuva444p10le); the effects take 8-bit colour without "
                      "alpha, so the alpha channel is left out and each sample is reduced to 8 bits"},
        ReductionCase{"sixteen_bit_map",
                      {"testsrc2=size=16x8", "-frames:v", "1", "-pix_fmt", "gray16be"},
                      "map.png",
                      "16 bits per sample (gray16be); the effects take 8-bit grey levels without alpha",
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace planefx::test
