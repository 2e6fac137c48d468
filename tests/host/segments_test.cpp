// A clip rendered in segments (--frames), formulatint carrying its engine
// from each segment to the next (--engine-state), gives the frames of one
// run, for every effect, texts that keep state and side videos that must be
// cut at the same frames; what is refused, is refused before anything is
// written, and a failed segment leaves the state file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"

namespace planefx::test {
namespace {

constexpr int kFrames = 24;

std::vector<Rgb> random_frames(int n, int w, int h, std::uint32_t seed) {
    std::vector<Rgb> frames;
    for (int i = 0; i < n; ++i) frames.push_back(random_rgb(w, h, seed + i));
    return frames;
}

class Segments : public ScratchDirTest {
protected:
    // fxhost with the names of files in the test's directory made whole.
    ProcessResult run(std::vector<std::string> args) {
        for (std::string& a : args)
            if (a.ends_with(".png") || a.ends_with(".mkv") || a.ends_with(".state")) a = path(a);
        return fxhost(args);
    }

    // A clip of testsrc2's moving pictures made by ffmpeg with `encode`'s
    // options: keyframes where the encoder puts them.
    void make_clip(const std::string& name, int frames, const std::vector<std::string>& encode) {
        std::vector<std::string> args = {
            "-y", "-f", "lavfi", "-i", "testsrc2=size=48x32:rate=25", "-frames:v", std::to_string(frames)};
        args.insert(args.end(), encode.begin(), encode.end());
        args.push_back(path(name));
        run_tool("ffmpeg", args, path("tool-output.txt"));
    }

    // The video packets of an output, "pts,duration" each, as written.
    std::vector<std::string> timestamps(const std::string& name) {
        std::istringstream out(run_tool(
            "ffprobe", {"-select_streams", "v", "-show_entries", "packet=pts,duration", "-of", "csv=p=0", path(name)},
            path("tool-output.txt")));
        std::vector<std::string> found;
        for (std::string line; std::getline(out, line);)
            if (!line.empty()) found.push_back(line);
        return found;
    }

    // The frames of `args` (an effect and its options, without input and
    // output) over in.mkv, cut at `cuts` (0, the ends of the segments, and
    // -1 for a last one left open), the segments' frames in order.
    std::vector<Rgb> in_segments(const std::vector<std::string>& args, const std::vector<int>& cuts,
                                 const std::string& state) {
        std::vector<Rgb> frames;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const std::string range =
                std::to_string(cuts[i]) + ":" + (cuts[i + 1] < 0 ? "" : std::to_string(cuts[i + 1]));
            std::vector<std::string> a = args;
            a.insert(a.end(), {"--frames", range});
            if (!state.empty()) a.insert(a.end(), {"--engine-state", state});
            a.insert(a.end(), {"in.mkv", "segment.mkv"});
            const ProcessResult r = run(a);
            EXPECT_EQ(r.status, 0) << range << ": " << r.err;
            for (Rgb& f : read_frames(path("segment.mkv"))) frames.push_back(std::move(f));
        }
        return frames;
    }
};

void same_frames(const std::vector<Rgb>& got, const std::vector<Rgb>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].r == want[i].r && got[i].g == want[i].g && got[i].b == want[i].b) << "frame " << i;
        if (::testing::Test::HasFailure()) return;
    }
}

const std::vector<std::vector<int>> kCuts = {{0, 7, kFrames}, {0, 1, 13, -1}, {0, 23, 24}};

// Texts that keep variables, draw from rnd, take the value of the
// evaluation before, or read only the pixel (their frames run at once).
struct Texts {
    const char* name;
    const char* red;
    const char* green;
    const char* blue;
    bool faulty = false;
};
void PrintTo(const Texts& t, std::ostream* os) { *os << t.name; }

const Texts kTexts[] = {
    {"counter", "n=n+1", "frame*20", "b"},
    {"rnd", "r", "rnd(255)", "b"},
    {"assignments", "s=s/2+r/2\ns", "t=x+y\nt+s", "q=q+rnd(4)\nq"},
    {"no_line_first", "r+", "g", "b", true},
    {"pure", "sin(x/10)*127+128", "g*0.5+y/8", "abs(b-128)*2"},
    {"frame_numbers", "x+frame", "y*frame", "b^0.5*16"},
};

class FormulatintSegments : public Segments, public ::testing::WithParamInterface<Texts> {};

TEST_P(FormulatintSegments, CarryTheEngineFromEachToTheNext) {
    REQUIRE_MODULE("formulatint");
    const Texts& t = GetParam();
    write_video(path("in.mkv"), random_frames(kFrames, 9, 5, 50));
    std::vector<std::string> effect = {"formulatint", "--red", t.red, "--green", t.green, "--blue", t.blue};
    if (t.faulty) effect.push_back("--allow-faulty");
    // One run, frame after frame on one thread, against segments on one
    // thread or several (where the frames run at once, on clones).
    std::vector<std::string> whole = effect;
    whole.insert(whole.end(), {"-j", "1", "--engine-state", "whole.state", "in.mkv", "whole.mkv"});
    ProcessResult r = run(whole);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Rgb> want = read_frames(path("whole.mkv"));
    for (const char* j : {"1", "4"}) {
        std::vector<std::string> args = effect;
        args.insert(args.end(), {"-j", j});
        for (const std::vector<int>& cuts : kCuts) {
            SCOPED_TRACE(std::string("-j ") + j + ", cut at " + std::to_string(cuts[1]));
            std::filesystem::remove(path("segments.state"));
            same_frames(in_segments(args, cuts, "segments.state"), want);
            // Where the segments end, the engine stands where the whole run left it.
            EXPECT_EQ(read_file(path("segments.state")), read_file(path("whole.state")));
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, FormulatintSegments, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Without --engine-state each segment starts with a fresh engine: frame
// numbers stay those of the whole input, variables start anew.
TEST_F(Segments, WithoutAStateEachSegmentStartsFresh) {
    REQUIRE_MODULE("formulatint");
    write_video(path("in.mkv"), random_frames(kFrames, 4, 3, 60));
    ProcessResult r =
        run({"formulatint", "--red", "n=n+1", "--green", "frame", "--frames", "10:12", "in.mkv", "out.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Rgb> got = read_frames(path("out.mkv"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].r.at(0, 0), 1);
    EXPECT_EQ(got[1].r.at(0, 0), 13);
    EXPECT_EQ(got[0].g.at(0, 0), 10);
    EXPECT_EQ(got[1].g.at(3, 2), 11);
}

// The effects without state, with side videos that must stay in step.
struct Effect {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const Effect& e, std::ostream* os) { *os << e.name; }

const Effect kEffects[] = {
    {"toneshift", {"toneshift", "--hue", "85", "--saturation", "-30"}},
    {"lensshift_map_video", {"lensshift", "--map", "map.mkv", "--displace-x", "2.5", "--smooth", "1"}},
    {"mattemix_videos", {"mattemix", "--foreground", "fore.mkv", "--alpha", "map.mkv"}},
    {"ringunwrap", {"ringunwrap", "--zoom", "1.5"}},
};

class EffectSegments : public Segments, public ::testing::WithParamInterface<Effect> {};

TEST_P(EffectSegments, GiveTheFramesOfOneRun) {
    const Effect& e = GetParam();
    REQUIRE_MODULE(e.args[0]);
    write_video(path("in.mkv"), random_frames(kFrames, 17, 11, 70));
    write_video(path("map.mkv"), random_frames(kFrames, 17, 11, 170));
    write_video(path("fore.mkv"), random_frames(kFrames - 5, 17, 11, 270));  // then its last frame
    std::vector<std::string> whole = e.args;
    whole.insert(whole.end(), {"in.mkv", "whole.mkv"});
    ProcessResult r = run(whole);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Rgb> want = read_frames(path("whole.mkv"));
    ASSERT_EQ(want.size(), static_cast<std::size_t>(kFrames));
    for (const std::vector<int>& cuts : kCuts) {
        SCOPED_TRACE("cut at " + std::to_string(cuts[1]));
        same_frames(in_segments(e.args, cuts, ""), want);
    }
    // A segment alone is the run's frames from its first.
    const std::vector<Rgb> middle = in_segments(e.args, {20, 22}, "");
    same_frames(middle, {want.begin() + 20, want.begin() + 22});
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectSegments, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return std::string(info.param.name); });

// Clips whose keyframes fall at frames of their own: H.264 with B-frames
// in Matroska, MP4 and NUT, in closed groups of pictures and in open ones
// (whose keyframes are no place to start), FFV1 in groups and every frame
// a keyframe, and a transport stream and MPEG-4 part 2 in AVI (both read
// from their start); the NUT files from a pipe as well. A part of any
// of them gives the whole run's frames from its first, with their
// timestamps and durations, and formulatint's `frame` of the whole input.
struct Clip {
    const char* name;
    const char* file;
    std::vector<std::string> encode;  // ffmpeg's options
};
void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

const Clip kClips[] = {
    {"h264_b_frames_mkv", "in.mkv", {"-c:v", "libx264", "-g", "12", "-bf", "3", "-pix_fmt", "yuv444p"}},
    {"h264_b_frames_mp4", "in.mp4", {"-c:v", "libx264", "-g", "7", "-bf", "2", "-pix_fmt", "yuv420p"}},
    {"h264_b_frames_nut", "in.nut", {"-c:v", "libx264", "-g", "10", "-bf", "3", "-pix_fmt", "yuv444p"}},
    {"h264_open_gop_mkv", "in.mkv", {"-c:v", "libx264", "-g", "9", "-bf", "3", "-x264-params", "open-gop=1"}},
    {"h264_intra_mp4", "in.mp4", {"-c:v", "libx264", "-g", "1", "-pix_fmt", "yuv444p"}},
    {"h264_transport_stream", "in.ts", {"-c:v", "libx264", "-g", "8", "-bf", "2"}},
    {"ffv1_groups_mkv", "in.mkv", {"-c:v", "ffv1", "-g", "5"}},
    {"ffv1_intra_nut", "in.nut", {"-c:v", "ffv1", "-g", "1"}},
    {"mpeg4_b_frames_avi", "in.avi", {"-c:v", "mpeg4", "-g", "6", "-bf", "2", "-q:v", "4"}},
};

class ClipSegments : public Segments, public ::testing::WithParamInterface<Clip> {};

TEST_P(ClipSegments, StartAtTheirFirstFrameAsTheWholeRunHasIt) {
    REQUIRE_MODULE("formulatint");
    const Clip& c = GetParam();
    constexpr int kClipFrames = 40;
    make_clip(c.file, kClipFrames, c.encode);
    const std::string input = path(c.file);
    const std::vector<std::string> effect = {"formulatint", "-q", "--red", "frame*9", "--blue", "b*frame+r"};
    std::vector<std::string> whole = effect;
    whole.insert(whole.end(), {input, path("whole.mkv")});
    ProcessResult r = fxhost(whole);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Rgb> want = read_frames(path("whole.mkv"));
    const std::vector<std::string> want_times = timestamps("whole.mkv");
    ASSERT_EQ(want.size(), static_cast<std::size_t>(kClipFrames));
    ASSERT_EQ(want_times.size(), want.size());
    // Random parts, and the second and the last frame on.
    std::mt19937 random(std::hash<std::string>{}(c.name));
    std::vector<std::pair<int, int>> parts = {{1, kClipFrames}, {kClipFrames - 1, kClipFrames}};
    for (int i = 0; i < 5; ++i) {
        const int first = std::uniform_int_distribution<int>(1, kClipFrames - 1)(random);
        parts.emplace_back(first, std::uniform_int_distribution<int>(first + 1, kClipFrames)(random));
    }
    for (const auto& [first, end] : parts) {
        const std::string range = std::to_string(first) + ":" + (end == kClipFrames ? "" : std::to_string(end));
        SCOPED_TRACE("--frames " + range);
        std::vector<std::string> part = effect;
        part.insert(part.end(), {"--frames", range, input, path("part.mkv")});
        r = fxhost(part);
        ASSERT_EQ(r.status, 0) << r.err;
        same_frames(read_frames(path("part.mkv")), {want.begin() + first, want.begin() + end});
        EXPECT_EQ(timestamps("part.mkv"),
                  std::vector<std::string>(want_times.begin() + first, want_times.begin() + end));
        // From a pipe, which cannot be read again.
        if (!std::string(c.file).ends_with(".nut")) continue;
        part[part.size() - 2] = "-";
        ProcessOptions from_pipe;
        from_pipe.stdin_path = input;
        r = fxhost(part, from_pipe);
        ASSERT_EQ(r.status, 0) << r.err;
        same_frames(read_frames(path("part.mkv")), {want.begin() + first, want.begin() + end});
        EXPECT_EQ(timestamps("part.mkv"),
                  std::vector<std::string>(want_times.begin() + first, want_times.begin() + end));
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipSegments, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// Side videos whose keyframes fall elsewhere than the input's, one of them
// shorter (its last frame then serves the rest): a part gives the frames
// of the whole run from its first.
TEST_F(Segments, SideVideosWithKeyframesOfTheirOwnStayInStep) {
    REQUIRE_MODULE("mattemix");
    REQUIRE_MODULE("lensshift");
    make_clip("in.mkv", 36, {"-c:v", "libx264", "-g", "11", "-bf", "3", "-pix_fmt", "yuv444p"});
    make_clip("map.mp4", 36, {"-vf", "negate", "-c:v", "libx264", "-g", "5", "-bf", "2", "-pix_fmt", "yuv444p"});
    make_clip("fore.nut", 23, {"-vf", "hflip", "-c:v", "ffv1", "-g", "4"});
    const std::vector<std::vector<std::string>> runs = {
        {"mattemix", "--foreground", path("fore.nut"), "--alpha", path("map.mp4")},
        {"lensshift", "--map", path("map.mp4"), "--displace-x", "3.5", "--smooth", "1"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> whole = args;
        whole.insert(whole.end(), {"-q", path("in.mkv"), path("whole.mkv")});
        ProcessResult r = fxhost(whole);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Rgb> want = read_frames(path("whole.mkv"));
        ASSERT_EQ(want.size(), 36u);
        for (const auto& [first, end] : std::vector<std::pair<int, int>>{{3, 9}, {12, 30}, {22, 25}, {27, 36}}) {
            SCOPED_TRACE(std::to_string(first) + ":" + std::to_string(end));
            std::vector<std::string> part = args;
            part.insert(part.end(), {"-q", "--frames", std::to_string(first) + ":" + std::to_string(end),
                                     path("in.mkv"), path("part.mkv")});
            r = fxhost(part);
            ASSERT_EQ(r.status, 0) << r.err;
            same_frames(read_frames(path("part.mkv")), {want.begin() + first, want.begin() + end});
        }
    }
}

// What is refused, with exit status 2 and the reason, before an output or
// a state file is written.
struct RefusedRun {
    const char* name;
    std::vector<std::string> args;  // after formulatint's texts
    const char* state;              // the state file's bytes beforehand; null: none
    const char* message;
};
void PrintTo(const RefusedRun& c, std::ostream* os) { *os << c.name; }

const RefusedRun kRefusedRuns[] = {
    {"frames_without_colon", {"--frames", "5"}, nullptr, "--frames '5': there is no ':'"},
    {"frames_empty", {"--frames", "5:5"}, nullptr, "END must be greater than FIRST"},
    {"frames_backwards", {"--frames", "7:3"}, nullptr, "END must be greater than FIRST"},
    {"frames_negative", {"--frames", "-1:4"}, nullptr, "FIRST is not a frame index"},
    {"frames_not_a_number", {"--frames", "1:x"}, nullptr, "END is not a frame index"},
    {"frames_three_parts", {"--frames", "1:2:3"}, nullptr, "END is not a frame index"},
    {"frames_past_the_end", {"--frames", "24:30"}, nullptr, "which has 24 frames (index 0 to 23)"},
    {"state_of_another_kind", {"--engine-state", "old.state"}, "\x89PNG\r\n\x1a\n", "is not an engine state"},
    {"state_empty", {"--engine-state", "old.state"}, "", "is not an engine state"},
    {"state_truncated", {"--engine-state", "old.state"}, "planefx formulatint engine state\n\1", "is damaged"},
    {"state_a_directory", {"--engine-state", "in.mkv.d"}, nullptr, "is a directory"},
    {"state_is_the_output", {"--engine-state", "out.mkv"}, nullptr, "is also the output, which it would replace"},
    {"state_of_a_foreign_module", {"--engine-state", "old.state"}, nullptr, "needs fxhost's own formulatint module"},
};

class RefusedSegments : public Segments, public ::testing::WithParamInterface<RefusedRun> {};

TEST_P(RefusedSegments, AreToldAndWriteNothing) {
    REQUIRE_MODULE("formulatint");
    const RefusedRun& c = GetParam();
    write_video(path("in.mkv"), random_frames(kFrames, 4, 3, 80));
    std::filesystem::create_directory(path("in.mkv.d"));
    if (c.state) write_file(path("old.state"), c.state);
    std::vector<std::string> args = {"formulatint", "--red", "n=n+1"};
    if (std::string(c.name) == "state_of_a_foreign_module")
        args.insert(args.begin(), {"--modules", FOREIGN_MODULE_DIR});
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (std::string& a : args)
        if (a == "in.mkv.d") a = path(a);
    args.insert(args.end(), {"in.mkv", "out.mkv"});
    const std::vector<std::string> before = listing();
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(listing(), before);
    if (c.state) {
        EXPECT_EQ(read_file(path("old.state")), c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RefusedSegments, ::testing::ValuesIn(kRefusedRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs that do not fit together are refused at a part's first frame as at
// the whole run's: the same message, exit status 2, nothing written.
TEST_F(Segments, APartRefusesWhatTheWholeRunRefuses) {
    REQUIRE_MODULE("mattemix");
    write_video(path("in.mkv"), random_frames(kFrames, 8, 6, 110));
    write_video(path("fore.mkv"), random_frames(kFrames, 7, 6, 120));
    const std::vector<std::string> before = listing();
    const ProcessResult whole = run({"mattemix", "--foreground", "fore.mkv", "in.mkv", "out.mkv"});
    const ProcessResult part = run({"mattemix", "--foreground", "fore.mkv", "--frames", "5:9", "in.mkv", "out.mkv"});
    EXPECT_EQ(whole.status, 2) << whole.err;
    EXPECT_EQ(part.status, 2) << part.err;
    EXPECT_EQ(part.err, whole.err);
    EXPECT_NE(part.err.find("--foreground"), std::string::npos) << part.err;
    EXPECT_EQ(listing(), before);
}

// A segment that fails after frames have run leaves the state as it was,
// so that running it again starts where it started.
TEST_F(Segments, AFailedSegmentLeavesTheStateAsItWas) {
    REQUIRE_MODULE("formulatint");
    for (int i = 0; i < 6; ++i)
        write_png(path("in" + std::to_string(i) + ".png"), random_rgb(i < 4 ? 4 : 5, 3, 90 + i));
    const std::vector<std::string> args = {"formulatint", "--red",          "n=n+1",     "--frames",
                                           "1:",          "--engine-state", "seg.state", "in%d.png"};
    ASSERT_EQ(run({"formulatint", "--red", "n=n+1", "--frames", "0:1", "--engine-state", "seg.state", "in%d.png",
                   "first.mkv"})
                  .status,
              0);
    const std::string state = read_file(path("seg.state"));
    const std::vector<std::string> before = listing();
    std::vector<std::string> failing = args;
    failing.push_back("out.mkv");
    const ProcessResult r = run(failing);  // the fifth picture is of another size
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_file(path("seg.state")), state);
    EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace planefx::test
