// What the user has is kept: an input is never overwritten, whatever names
// lead to it; an output is replaced whole or not at all (a picture sequence
// too, however the run ends), keeping the mode, the owner and the links of
// what it replaces; streams are read and written as streams, and a stop
// ends a run that waits on one; a name never reaches the network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "host_support.h"

namespace fs = std::filesystem;

namespace planefx::test {
namespace {

// Every entry of a directory tree as it stands: a file's bytes, mode and
// owner, a link's target.
struct Entry {
    std::string content;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

void PrintTo(const Entry& e, std::ostream* os) { *os << "mode " << std::oct << e.mode << std::dec; }

class UserFiles : public ScratchDirTest {
protected:
    static constexpr int kW = 20, kH = 10;

    void SetUp() override {
        ScratchDirTest::SetUp();
        std::signal(SIGPIPE, SIG_IGN);  // a pipe to a child that has ended
        write_png(path("in.png"), random_rgb(kW, kH, 1));
        write_png(path("fg.png"), random_rgb(kW, kH, 2));
        write_png(path("map.png"), random_grey(kW, kH, 3));
        for (int i = 1; i <= 3; ++i) write_png(path("f00" + std::to_string(i) + ".png"), random_rgb(kW, kH, 10 + i));
        write_video(path("same.mkv"), {random_rgb(kW, kH, 20), random_rgb(kW, kH, 21), random_rgb(kW, kH, 22)});
        fs::create_directory(path("sub"));
        fs::create_symlink("in.png", path("link.png"));
        fs::create_hard_link(path("in.png"), path("hard.png"));
    }

    // "@name" is a file in the test directory.
    std::string at(const std::string& a) const { return a.starts_with("@") ? path(a.substr(1)) : a; }
    std::vector<std::string> at(std::vector<std::string> args) const {
        for (std::string& a : args) a = at(a);
        return args;
    }

    Snapshot snapshot() const {
        Snapshot s;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            struct stat st {};
            lstat(e.path().c_str(), &st);
            Entry& entry = s[e.path().lexically_relative(dir_).string()];
            entry.mode = st.st_mode;
            entry.uid = st.st_uid;
            entry.gid = st.st_gid;
            if (S_ISLNK(st.st_mode)) entry.content = "-> " + fs::read_symlink(e.path()).string();
            else if (S_ISREG(st.st_mode)) entry.content = read_file(e.path());
        }
        return s;
    }

    // The names of the temporary files fxhost has made (and of the lock
    // files that claim them), and whether one of them holds a frame yet.
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> names;
        for (const std::string& n : listing())
            if (n.find(".fxhost-") != std::string::npos) names.push_back(n);
        return names;
    }
    bool has_written() const {
        for (const std::string& n : temporary_files())
            if (!n.ends_with(".lock") && fs::file_size(path(n)) > 0) return true;
        return false;
    }

    static void write_bytes(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
};

template <class F>
bool eventually(F&& condition, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A pipe whose ends this process holds until they are handed on.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) close(write);
        write = -1;
    }
};

bool write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// --- an input is never overwritten ---------------------------------------------

struct SameFileCase {
    const char* name;
    const char* module;
    std::vector<std::string> args;  // "@name": a file in the test directory
    const char* says;               // part of the message
    const char* stdin_file = nullptr;
    // Appended to: a shell's "> input" empties the input before fxhost runs.
    const char* stdout_file = nullptr;
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

std::vector<SameFileCase> same_file_cases() {
    return {
        {"pattern_spelled_otherwise", "toneshift", {"toneshift", "@f%03d.png", "@sub/../f%03d.png"}, "the input"},
        {"picture_into_its_pattern", "toneshift", {"toneshift", "@f001.png", "@f%03d.png"}, "f001.png')"},
        {"pattern_into_one_of_its_files", "toneshift", {"toneshift", "@f%03d.png", "@./f002.png"}, "f002.png'"},
        {"standard_input_is_the_output",
         "toneshift",
         {"toneshift", "-", "@same.mkv"},
         "is standard input",
         "@same.mkv"},
        {"dev_stdin_is_the_output", "toneshift", {"toneshift", "/dev/stdin", "@same.mkv"}, "the input", "@same.mkv"},
        {"standard_output_is_the_input",
         "toneshift",
         {"toneshift", "@same.mkv", "-"},
         "standard output is",
         nullptr,
         "@same.mkv"},
        {"symbolic_link_to_the_input", "toneshift", {"toneshift", "@in.png", "@link.png"}, "the input"},
        {"hard_link_to_the_input", "toneshift", {"toneshift", "@in.png", "@hard.png"}, "the input"},
        {"map_spelled_otherwise",
         "lensshift",
         {"lensshift", "--map", "@map.png", "@in.png", "@sub/../map.png"},
         "the --map"},
        {"foreground_through_a_link",
         "mattemix",
         {"mattemix", "--foreground", "@link.png", "@fg.png", "@in.png"},
         "the --foreground"},
        {"matte_pattern",
         "mattemix",
         {"mattemix", "--foreground", "@fg.png", "--alpha", "@f%03d.png", "@in.png", "@f003.png"},
         "the --alpha"},
    };
}

class SameFile : public UserFiles, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFile, IsRefusedAndNothingChanges) {
    const SameFileCase& c = GetParam();
    REQUIRE_MODULE(c.module);
    const Snapshot before = snapshot();
    ProcessOptions o;
    if (c.stdin_file) o.stdin_path = at(c.stdin_file);
    if (c.stdout_file) {
        o.stdout_path = at(c.stdout_file);
        o.append_stdout = true;
    }
    ProcessResult r = fxhost(at(c.args), o);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("fxhost does not overwrite its inputs"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, SameFile, ::testing::ValuesIn(same_file_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs that name further files to read: refused unless asked for, and
// then each file they name is an input the output may not be. The lists'
// files are the fixture's; s0.mkv and s1.mkv are the playlist's segments.
struct ListCase {
    const char* name;
    const char* module;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

std::vector<ListCase> list_cases() {
    constexpr const char* kRefused = "is a list of files to read";
    constexpr const char* kNamed = "fxhost does not overwrite its inputs";
    return {
        {"file_list_into_the_picture_it_lists", "toneshift", {"toneshift", "@pictures.txt", "@in.png"}, kRefused},
        {"file_list_into_the_video_it_lists", "toneshift", {"toneshift", "@video.txt", "@same.mkv"}, kRefused},
        {"playlist_into_its_segment", "toneshift", {"toneshift", "@clip.m3u8", "@s0.mkv"}, kRefused},
        {"file_list_as_a_map", "lensshift", {"lensshift", "--map", "@maps.txt", "@in.png", "@map.png"}, kRefused},
        {"file_list_read_into_the_picture_it_lists",
         "toneshift",
         {"toneshift", "--allow-lists", "@pictures.txt", "@in.png"},
         "file that the input"},
        {"file_list_read_into_a_later_picture",
         "toneshift",
         {"toneshift", "--allow-lists", "@pictures.txt", "@./fg.png"},
         "fg.png')"},
        {"file_list_read_into_the_video_it_lists",
         "toneshift",
         {"toneshift", "--allow-lists", "@video.txt", "@same.mkv"},
         kNamed},
        {"file_list_read_into_what_a_list_in_it_lists",
         "toneshift",
         {"toneshift", "--allow-lists", "@lists.txt", "@in.png"},
         kNamed},
        {"playlist_read_into_its_first_segment",
         "toneshift",
         {"toneshift", "--allow-lists", "@clip.m3u8", "@s0.mkv"},
         kNamed},
        // Opened when the first has been read, with frames already written.
        {"playlist_read_into_its_last_segment",
         "toneshift",
         {"toneshift", "--allow-lists", "@clip.m3u8", "@s1.mkv"},
         "s1.mkv')"},
        {"file_list_read_as_a_map",
         "lensshift",
         {"lensshift", "--allow-lists", "--map", "@maps.txt", "@in.png", "@map.png"},
         "file that the --map"},
        {"file_list_naming_a_playlist",
         "toneshift",
         {"toneshift", "--allow-lists", "@playlists.txt", "@out.mkv"},
         "whose own files FFmpeg opens unseen"},
        // Never opened: it would wait for a writer, and could hold a list.
        {"file_list_naming_a_named_pipe",
         "toneshift",
         {"toneshift", "--allow-lists", "@pipes.txt", "@out.mkv"},
         "fifo', which is no file"},
    };
}

class Lists : public UserFiles, public ::testing::WithParamInterface<ListCase> {
protected:
    void SetUp() override {
        UserFiles::SetUp();
        write_bytes(path("pictures.txt"), "ffconcat version 1.0\nfile in.png\nfile 'fg.png'\n");
        write_bytes(path("video.txt"), "ffconcat version 1.0\n# a comment\n  file   same.mkv\n");
        write_bytes(path("maps.txt"), "ffconcat version 1.0\nfile map.png\n");
        write_bytes(path("lists.txt"), "ffconcat version 1.0\nfile hards.txt\n");
        write_bytes(path("hards.txt"), "ffconcat version 1.0\nfile hard.png\n");
        write_bytes(path("playlists.txt"), "ffconcat version 1.0\nfile clip.m3u8\n");
        write_bytes(path("pipes.txt"), "ffconcat version 1.0\nfile in.png\nfile fifo\n");
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        fs::copy_file(path("same.mkv"), path("s0.mkv"));
        fs::copy_file(path("same.mkv"), path("s1.mkv"));
        write_bytes(path("clip.m3u8"),
                    "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.12,\ns0.mkv\n#EXTINF:0.12,\ns1.mkv\n"
                    "#EXT-X-ENDLIST\n");
    }
};

TEST_P(Lists, AreRefusedOrCheckedAndNothingChanges) {
    const ListCase& c = GetParam();
    REQUIRE_MODULE(c.module);
    const Snapshot before = snapshot();
    ProcessResult r = fxhost(at(c.args));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, Lists, ::testing::ValuesIn(list_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A list that comes through a pipe cannot be read again for its names.
TEST_F(Lists, ReadThroughANamedPipeIsRefused) {
    REQUIRE_MODULE("toneshift");
    const std::string list = read_file(path("pictures.txt"));
    std::thread feeder([this, list] {
        int fd = -1;
        eventually([&] { return (fd = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        write_all(fd, list);
        close(fd);
    });
    const Snapshot before = snapshot();
    RunningFxhost run({"toneshift", "--allow-lists", path("fifo"), path("out.png")});
    ProcessResult r = run.wait(20);
    feeder.join();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is a list of files read from a stream"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(), before);
}

// Read when asked for, a list gives the frames of the files it names.
TEST_F(Lists, ReadWhenAskedForGiveTheFilesFrames) {
    REQUIRE_MODULE("toneshift");
    write_bytes(path("frames.txt"), "ffconcat version 1.0\nfile f001.png\nfile f002.png\nfile f003.png\n");
    ASSERT_EQ(fxhost({"toneshift", "--hue", "7", path("f%03d.png"), path("ref%03d.png")}).status, 0);
    ProcessResult r = fxhost({"toneshift", "--allow-lists", "--hue", "7", path("frames.txt"), path("out%03d.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* n : {"001", "002", "003"})
        EXPECT_EQ(read_file(path(std::string("out") + n + ".png")), read_file(path(std::string("ref") + n + ".png")));

    r = fxhost({"toneshift", "--allow-lists", "--hue", "7", path("clip.m3u8"), path("out.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_frames(path("out.mkv")).size(), 2 * read_frames(path("s0.mkv")).size());
}

TEST_F(UserFiles, AnotherSequenceBesideTheInputIsWritten) {
    REQUIRE_MODULE("toneshift");
    ProcessResult r = fxhost({"toneshift", path("f%03d.png"), path("g%03d.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"g001.png", "g002.png", "g003.png"}) EXPECT_TRUE(fs::exists(path(name))) << name;
}

// --- an output is the files its name names, and no others ----------------------

// Formats that write files of their own beside the output (segments,
// playlists, the outputs of tee) and patterns wider than FFmpeg fills in,
// whose frames would share names: both could replace files unchecked.
struct OwnFilesCase {
    const char* name;
    std::vector<std::string> args;  // "@": the test directory, wherever it stands
    const char* says;
};

void PrintTo(const OwnFilesCase& c, std::ostream* os) { *os << c.name; }

std::vector<OwnFilesCase> own_files_cases() {
    // 19 zeros: FFmpeg's name for frames 1 to 9 of e%20d.png.
    const std::string e19 = "@e" + std::string(19, '0') + ".png";
    return {
        {"tee_naming_the_input", {"toneshift", "--format", "tee", "@same.mkv", "@b.mkv|@same.mkv"}, "the tee format"},
        {"hls_named_by_its_extension", {"toneshift", "@a0.ts", "@a.m3u8"}, "the hls format"},
        {"hls_by_format", {"toneshift", "--format", "hls", "@same.mkv", "@a.m3u8"}, "the hls format"},
        {"segments", {"toneshift", "--format", "segment", "@same.mkv", "@seg%03d.mkv"}, "the segment format"},
        {"dash_manifest", {"toneshift", "@same.mkv", "@out.mpd"}, "the dash format"},
        {"sequence_wider_than_ffmpeg_fills_in", {"toneshift", "@same.mkv", "@z%20d.png"}, "z%20d.png' asks for"},
        {"input_under_the_name_ffmpeg_would_give_it", {"toneshift", e19, "@e%20d.png"}, "e%20d.png' asks for"},
        {"input_sequence_wider_than_ffmpeg_fills_in", {"toneshift", "@e%25d.png", "@out.png"}, "of 25 digits"},
    };
}

class OwnFiles : public UserFiles, public ::testing::WithParamInterface<OwnFilesCase> {};

TEST_P(OwnFiles, OthersAreRefusedAndNothingChanges) {
    REQUIRE_MODULE("toneshift");
    const OwnFilesCase& c = GetParam();
    fs::copy_file(path("same.mkv"), path("a0.ts"));
    fs::copy_file(path("in.png"), path("e" + std::string(19, '0') + ".png"));
    const Snapshot before = snapshot();
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        for (std::size_t p; (p = a.find('@')) != std::string::npos;) a.replace(p, 1, dir_ + "/");
    ProcessResult r = fxhost(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, OwnFiles, ::testing::ValuesIn(own_files_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The widest pattern FFmpeg fills in whole: each frame has a name of its
// own, and the guard knows them.
TEST_F(UserFiles, NineteenDigitSequenceIsNamedAsFFmpegNamesIt) {
    REQUIRE_MODULE("toneshift");
    ProcessResult r = fxhost({"toneshift", path("same.mkv"), path("w%19d.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists(path("w" + std::string(18, '0') + std::to_string(i) + ".png")));
    const Snapshot before = snapshot();
    r = fxhost({"toneshift", path("w" + std::string(18, '0') + "2.png"), path("w%19d.png")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("fxhost does not overwrite its inputs"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(), before);
}

// --- an output is written whole or not at all --------------------------------

struct FailedOutputCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
    const char* stdout_path = nullptr;
    long file_size_limit = -1;  // bytes a file may grow to, as on a full disk
};

void PrintTo(const FailedOutputCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailedOutputCase> failed_output_cases() {
    return {
        // s03.png is a column narrower than the frames before it.
        {"sequence_whose_input_changes_size", {"toneshift", "@s%02d.png", "@out%02d.png"}, 1, "changes its size"},
        // n03.png is noise, the others flat: only the last frame is too large.
        {"sequence_on_a_full_disk", {"toneshift", "@n%02d.png", "@out%02d.png"}, 1, "File too large", nullptr, 2000},
        {"video_on_a_full_disk", {"toneshift", "@n%02d.png", "@out.mkv"}, 1, "File too large", nullptr, 2000},
        {"sequence_with_two_numbers", {"toneshift", "@same.mkv", "@out%02d%02d.png"}, 2, "holds one picture"},
        {"full_standard_output", {"toneshift", "@same.mkv", "-"}, 1, "No space left on device", "/dev/full"},
        {"full_device", {"toneshift", "--format", "nut", "@same.mkv", "/dev/full"}, 1, "No space left on device"},
    };
}

class FailedOutput : public UserFiles, public ::testing::WithParamInterface<FailedOutputCase> {};

TEST_P(FailedOutput, LeavesNothingBehind) {
    REQUIRE_MODULE("toneshift");
    const FailedOutputCase& c = GetParam();
    write_png(path("s01.png"), random_rgb(kW, kH, 30));
    write_png(path("s02.png"), random_rgb(kW, kH, 31));
    write_png(path("s03.png"), random_rgb(kW - 1, kH, 32));
    write_png(path("n01.png"), Rgb(64, 64, 48));
    write_png(path("n02.png"), Rgb(64, 64, 48));
    write_png(path("n03.png"), random_rgb(64, 48, 33));
    const Snapshot before = snapshot();
    ProcessOptions o;
    if (c.stdout_path) o.stdout_path = c.stdout_path;
    o.file_size_limit = c.file_size_limit;
    ProcessResult r = fxhost(at(c.args), o);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Not a frame of a sequence, nor a temporary file.
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, FailedOutput, ::testing::ValuesIn(failed_output_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a stop is clean ------------------------------------------------------------

// A signal whose default action ends the process, sent mid-run, and how the
// run ends: 130 with a message, or for SIGPIPE (whoever read the output has
// gone) as the signal ends a process, without a word.
struct StopCase {
    int signal;
    const char* output;
};

int status_after(int signal) { return signal == SIGPIPE ? 128 + SIGPIPE : 130; }

std::string name_of(const StopCase& c) {
    std::string s = c.signal == SIGRTMIN ? "rtmin" : c.signal == SIGRTMAX ? "rtmax" : sigabbrev_np(c.signal);
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s + (std::string(c.output).find('%') != std::string::npos ? "_sequence" : "_video");
}

void PrintTo(const StopCase& c, std::ostream* os) { *os << name_of(c); }

std::vector<StopCase> stop_cases() {
    // Every signal that ends a process by default (signal(7)) but SIGKILL
    // (see KilledRun), faults included when sent rather than raised.
    std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,  SIGUSR1, SIGUSR2,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGSTKFLT, SIGPWR,   SIGABRT, SIGSEGV,
                                SIGBUS,    SIGILL,  SIGFPE,  SIGTRAP, SIGSYS,    SIGRTMIN, SIGRTMAX};
    std::vector<StopCase> cases;
    for (int n : signals)
        for (const char* output : {"out.mkv", "out%03d.png"}) cases.push_back({n, output});
    return cases;
}

class Stopped : public UserFiles, public ::testing::WithParamInterface<StopCase> {};

// The input comes through a pipe that stays open, so the run is still
// waiting for frames, some of them written, when the signal comes.
TEST_P(Stopped, WhileReadingLeavesNothingBehind) {
    REQUIRE_MODULE("toneshift");
    // More frames than a decoder holds back on its threads, and more bytes
    // than a writer holds back in its buffer.
    std::vector<Rgb> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(random_rgb(64, 48, 40 + i));
    write_video(path("clip.nut"), frames);
    const std::string stream = read_file(path("clip.nut"));
    fs::remove(path("clip.nut"));
    const Snapshot before = snapshot();

    Pipe in;
    ProcessOptions o;
    o.stdin_fd = in.read;
    RunningFxhost run({"toneshift", "-q", "-", path(GetParam().output)}, o);
    in.close_read();
    ASSERT_TRUE(write_all(in.write, stream));
    ASSERT_TRUE(eventually([&] { return has_written(); })) << "nothing written";
    ASSERT_TRUE(run.running());
    run.signal(GetParam().signal);
    ProcessResult r = run.wait(20);
    EXPECT_EQ(r.status, status_after(GetParam().signal)) << r.err;
    if (GetParam().signal == SIGPIPE) EXPECT_EQ(r.err, "");
    else EXPECT_NE(r.err.find("interrupted; no output written"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, Stopped, ::testing::ValuesIn(stop_cases()),
                         [](const auto& info) { return name_of(info.param); });

// A signal ignored when fxhost starts (nohup's SIGHUP) is no request to
// stop: the run goes on to its end.
TEST_F(UserFiles, ASignalIgnoredFromTheStartStaysIgnored) {
    REQUIRE_MODULE("toneshift");
    std::vector<Rgb> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(random_rgb(64, 48, 80 + i));
    write_video(path("clip.nut"), frames);
    const std::string stream = read_file(path("clip.nut"));
    Pipe in;
    ProcessOptions o;
    o.stdin_fd = in.read;
    o.ignored_signals = {SIGHUP, SIGUSR1};
    RunningFxhost run({"toneshift", "-q", "-", path("out.mkv")}, o);
    in.close_read();
    ASSERT_TRUE(write_all(in.write, stream));
    ASSERT_TRUE(eventually([&] { return has_written(); })) << "nothing written";
    run.signal(SIGHUP);
    run.signal(SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    in.close_write();
    ProcessResult r = run.wait(20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_frames(path("out.mkv")).size(), frames.size());
    EXPECT_TRUE(temporary_files().empty());
}

// A run killed where no handler runs (SIGKILL, the OOM killer) leaves its
// temporary files; the next run into the directory removes them, and
// nothing else: neither the files of a run still going, nor files that
// only look like fxhost's.
class KilledRun : public UserFiles, public ::testing::WithParamInterface<const char*> {
protected:
    // A run that reads a stream from a pipe kept open and has written a
    // frame of it: still going, until the pipe closes.
    std::unique_ptr<RunningFxhost> start_writing(const std::string& output, Pipe& in) {
        std::vector<Rgb> frames;
        for (int i = 0; i < 40; ++i) frames.push_back(random_rgb(64, 48, 60 + i));
        write_video(path("clip.nut"), frames);
        const std::string stream = read_file(path("clip.nut"));
        fs::remove(path("clip.nut"));
        const std::vector<std::string> others = temporary_files();
        ProcessOptions o;
        o.stdin_fd = in.read;
        auto run = std::make_unique<RunningFxhost>(std::vector<std::string>{"toneshift", "-q", "-", path(output)}, o);
        in.close_read();
        EXPECT_TRUE(write_all(in.write, stream));
        EXPECT_TRUE(eventually([&] {
            for (const std::string& n : temporary_files())
                if (std::find(others.begin(), others.end(), n) == others.end() && !n.ends_with(".lock") &&
                    fs::file_size(path(n)) > 0)
                    return true;
            return false;
        })) << "nothing written";
        return run;
    }
};

TEST_P(KilledRun, LeavesFilesTheNextRunRemoves) {
    REQUIRE_MODULE("toneshift");
    // Named as fxhost names its files, but no run claims them: a lock file
    // that is not fxhost's, temporary files without one, and names of the
    // form earlier versions wrote.
    write_bytes(path(".fxhost-Abc123.lock"), "not a lock of fxhost's\n");
    write_bytes(path(".a.mkv.fxhost-Abc123-xyzXYZ"), "mine");
    write_bytes(path(".b.mkv.fxhost-Qrs456-xyzXYZ"), "mine too");
    write_bytes(path(".c.mkv.fxhost-xyzXYZ"), "and mine");
    const Snapshot before = snapshot();
    const std::vector<std::string> planted = temporary_files();
    auto without = [](std::vector<std::string> names, const std::vector<std::string>& these) {
        std::erase_if(names,
                      [&](const std::string& n) { return std::find(these.begin(), these.end(), n) != these.end(); });
        return names;
    };

    Pipe killed_in;
    std::unique_ptr<RunningFxhost> killed = start_writing(GetParam(), killed_in);
    const std::vector<std::string> so_far = temporary_files();
    Pipe going_in;
    std::unique_ptr<RunningFxhost> going = start_writing("going.mkv", going_in);
    // Its video, and the lock file of the same six characters.
    std::vector<std::string> of_going;
    for (const std::string& n : without(temporary_files(), so_far))
        if (n.starts_with(".going.mkv.fxhost-")) of_going = {n, ".fxhost-" + n.substr(18, 6) + ".lock"};
    killed->signal(SIGKILL);
    EXPECT_EQ(killed->wait(20).status, 128 + SIGKILL);
    const std::vector<std::string> of_killed = without(without(temporary_files(), planted), of_going);
    EXPECT_EQ(
        std::count_if(of_killed.begin(), of_killed.end(), [](const std::string& n) { return n.ends_with(".lock"); }), 1)
        << testing::PrintToString(of_killed);
    EXPECT_GE(of_killed.size(), 2u);
    ASSERT_EQ(of_going.size(), 2u);
    EXPECT_TRUE(fs::exists(path(of_going[1]))) << of_going[1];

    // The next run, into the same directory.
    ProcessResult r = fxhost({"toneshift", "-q", path("in.png"), path("next.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(path("next.png")));
    fs::remove(path("next.png"));
    std::vector<std::string> want = planted;
    want.insert(want.end(), of_going.begin(), of_going.end());
    std::vector<std::string> now = temporary_files();
    std::sort(want.begin(), want.end());
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, want);

    // The run still going has kept its files, and completes.
    going_in.close_write();
    ProcessResult g = going->wait(20);
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(read_frames(path("going.mkv")).size(), 40u);
    fs::remove(path("going.mkv"));
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, KilledRun, ::testing::Values("out.mkv", "out%03d.png"), [](const auto& info) {
    return std::string(std::string(info.param).find('%') != std::string::npos ? "sequence" : "video");
});

// What a killed run leaves, made by hand to try the rules that keep
// anything else: only regular files of the user's own, one name each,
// under a lock file that says it is fxhost's and that nobody holds.
struct LeftoverCase {
    const char* name;
    bool removed;
};

class Leftovers : public UserFiles, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftovers, AreRemovedOnlyWhenTheyAreAKilledRunsOwn) {
    REQUIRE_MODULE("toneshift");
    const std::string c = GetParam().name;
    if (c == "another_users" && geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const std::string lock = path(".fxhost-Tk9Zq2.lock"), temp = path(".out.mkv.fxhost-Tk9Zq2-aB3dE5");
    write_bytes(lock, c == "lock_not_fxhosts" ? "someone's notes\n" : "fxhost partial files of process 999999\n");
    if (c == "temp_is_a_directory") fs::create_directory(temp);
    else if (c == "temp_is_a_link") fs::create_symlink("in.png", temp);
    else write_bytes(temp, "half a video");
    if (c == "temp_has_another_name") fs::create_hard_link(temp, path("kept.mkv"));
    if (c == "another_users") {
        ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(temp.c_str(), 65534, 65534), 0);
    }
    int held = -1;
    if (c == "lock_held") {
        held = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    const Snapshot before = snapshot();
    ProcessResult r = fxhost({"toneshift", "-q", path("in.png"), path("next.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::remove(path("next.png"));
    if (held >= 0) close(held);
    if (GetParam().removed) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
        EXPECT_TRUE(temporary_files().empty()) << testing::PrintToString(temporary_files());
    } else {
        EXPECT_EQ(fs::exists(fs::symlink_status(temp)), true);
        if (c != "temp_is_a_directory" && c != "temp_is_a_link" && c != "temp_has_another_name") {
            EXPECT_EQ(snapshot(), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Host, Leftovers,
                         ::testing::Values(LeftoverCase{"of_a_killed_run", true}, LeftoverCase{"lock_held", false},
                                           LeftoverCase{"lock_not_fxhosts", false},
                                           LeftoverCase{"another_users", false},
                                           LeftoverCase{"temp_is_a_directory", false},
                                           LeftoverCase{"temp_is_a_link", false},
                                           LeftoverCase{"temp_has_another_name", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class StoppedOnAFullPipe : public UserFiles, public ::testing::WithParamInterface<int> {};

// The output is a pipe nobody reads: the run waits to write, and a signal
// must end it all the same.
TEST_P(StoppedOnAFullPipe, Ends) {
    REQUIRE_MODULE("toneshift");
    std::vector<Rgb> frames(40, random_rgb(64, 48, 50));
    write_video(path("long.mkv"), frames);
    Pipe out;
    ProcessOptions o;
    o.stdout_fd = out.write;
    RunningFxhost run({"toneshift", "-q", path("long.mkv"), "-"}, o);
    out.close_write();
    // Raw frames of 9 KB fill the pipe's 64 KB long before the end: the
    // run waits to write more than a writer's buffer of 32 KB.
    int queued = 0;
    ASSERT_TRUE(eventually([&] { return ioctl(out.read, FIONREAD, &queued) == 0 && queued > 32768; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(run.running());
    run.signal(GetParam());
    ProcessResult r = run.wait(20);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Host, StoppedOnAFullPipe, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
    return std::string(info.param == SIGINT ? "sigint" : info.param == SIGTERM ? "sigterm" : "sighup");
});

// --- a stop the run cannot see -------------------------------------------------

// 1769 bytes of a damaged NUT file (found by fuzz/reader_fuzz.cpp) in which
// FFmpeg 5.1's demuxer, read on past damage, loops for ever inside one
// call: a stop request is never looked at there. A signal must end the
// run all the same, with the status of a stop and no file left behind.
void write_endless_nut(const std::string& path) {
    static const char bytes[] =
        "\x00\x00\x01\x06\x00\xff\xff\xff\xff\x49\x48\x44\x52\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\x00\x02\x89\x50\x4e\x47\x0d\x0a\x1a\x0a"
        "\x00\x00\x00\x00\x02\x08\x06\x00\x00\x00\x72\xb6\x0d\x24\x00\x00"
        "\x00\x09\x70\x48\x59\x73\x00\x00\x00\x18\x49\x44\x41\x54\x78\x9c"
        "\x6f\x6e\x74\x61\x69\x6e\x65\x72\x00\x4e\x4d\x7a\x56\x1f\x5f\x04"
        "\xad\x4c\x03\x01\x81\xff\x7f\x01\x01\x85\x80\x00\xc0\x00\x06\x00"
        "\x00\x00\x00\x00\x01\xa0\x00\x02\x01\x01\x28\x01\x00\x29\x00\x21"
        "\x01\x81\xff\x7f\x20\x02\x81\xff\x78\x9c\x6f\x6e\x74\x61\x69\x6e"
        "\x65\x72\x00\x4e\x4d\x7a\x56\x1f\x5f\x04\xad\x4c\x03\x01\x81\xff"
        "\x7f\x01\x01\x85\x80\x00\xc0\x00\x06\x00\x00\x00\x00\x00\x01\xa0"
        "\x00\x02\x01\x01\x28\x01\x00\x29\x00\x21\x01\x81\xff\x7f\x20\x02"
        "\x81\xff\x7f\x81\x79\xc0\x00\x06\x00\x00\x00\x00\x00\x01\x06\x03"
        "\x00\x00\x01\x04\x00\x00\x01\xb6\x02\xff\xfa\x02\xff\xfb\x02\xff"
        "\xfc\x02\xff\xfd\xeb\x28\x06\x67\x4e\x53\x11\x40\x5b\xf2\x0e\x00"
        "\x00\x00\x00\x00\x00\x00\x31\x32\x00\x0e\x85\x80\x00\x00\x00\x00"
        "\x02\x02\x01\x01\x00\x8a\x47\x14\x45\x4e\x49\xab\x68\xb5\x96\xba"
        "\x78\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x4e\x49\xab\x68\xb5"
        "\x96\xba\x78\x32\x01\x00\x00\x00\x02\x07\x65\x6e\x63\x6f\x64\x65"
        "\x72\x02\x0d\x4c\x61\x76\x63\x20\x72\x61\x77\x76\x69\x64\x65\x6f"
        "\x0c\x72\x5f\x66\x72\x61\x6d\x65\x5f\x72\x61\x74\x65\x02\x03\x31"
        "\x2f\x39\x6c\xb3\x52\x9e\x4e\x4b\xe4\xad\xee\xca\x45\x69\x06\x00"
        "\x00\x00\x00\x00\x00\x03\x00\x06\x30\x92\x30\x26\x9c\x7c\x04\x06"
        "\x30\x92\x30\x26\x9c\x7c\x4e\x58\xdd\x67\x2f\xfd\xeb\x28\x06\x67"
        "\x4e\x53\x11\x40\x5b\xf2\xf9\xdb\x18\x00\x00\x04\x52\x47\x42\x18"
        "\x00\x0e\x85\x80\x00\x00\x00\x00\x01\x01\x01\x01\x00\xd8\x00\x0c"
        "\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\xca\x16\x4d\x92\x40\x74"
        "\x52\x4e\x53\xd1\x47\x1a\xec\x8e\x30\xdf\x6e\x80\x00\x07\xa0\x88"
        "\x88\xca\x90\x88\xa5\xa2\x49\x68\x95\xbe\xd7\x94\xfe\xed\x65\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f"
        "\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x64\x73\x74\x5f\x68\x5f\x63\x1f\x1f"
        "\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x01\x06\x03\x00\x00\x01\x04\x00"
        "\x00\x01\xb6\x02\x74\x65\x02\x03\x35\x2f\x31\x6c\x01\x00\x00\x40"
        "\x7f\xff\xff\xff\xb3\x52\x9e\x4e\x4b\xe4\xad\xee\xca\x45\x69\x05"
        "\xff\xff\xff\xff\xff\xff\xf9\x00\x03\x01\x00\x3f\x04\x03\x01\x00"
        "\x3f\x04\x03\x01\x00\x3f\x4e\x58\xdd\x67\x2f\x23\xe6\x4e\x12\x82"
        "\x80\x00\x01\x0d\x03\x00\x00\x00\x00\x00\x00\x59\x4e\x49\xab\x68"
        "\xb5\x96\xba\x78\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x4e\x49"
        "\xab\x68\xb5\x67\x4e\x53\x11\x40\x5b\xf2\xf9\xdb\x18\x00\x00\x04"
        "\x52\x47\x42\x18\x00\x0e\x85\x80\x00\x00\x00\x00\x01\x01\x00\x01"
        "\x00\xd8\x00\x0c\x02\x01\x00\x02\x11\x03\x11\x00\x3f\x00\xca\x16"
        "\x4d\x92\x40\x94\x30\xd6\xaa\xdd\x67\x2f\x23\xe6\x4e\x12\x82\x80"
        "\x00\x01\x0d\x03\x00\x00\x00\x00\x00\x00\x59\x4e\x49\xab\x68\xb5"
        "\x96\xba\x78\x09\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x4e\x49\x65\x02\x03\x35\x2f\x31\x6c\xb3\x52"
        "\x9e\x4e\x4b\xe4\xad\xee\xca\x45\x69\x06\x00\x00\x00\x00\x00\x00"
        "\x03\x00\x03\x01\x00\x3f\x04\x03\x01\x00\x3f\x04\x24\x03\xab\x01"
        "\xff\xfd\xeb\x28\x06\x67\x4e\x53\x11\x40\x5b\xf2\xf9\xdb\x18\x00"
        "\x00\x04\x52\x47\x42\x18\x00\x0e\x85\x80\x00\x00\x00\x00\x01\x01"
        "\x01\x01\x00\xd8\xa5\x2b\x59\x4e\x65\x5f\x72\x61\x74\x00\x00\x00"
        "\x1f\x1f\x00\x00\x01\x04\x00\x00\x01\xb6\x02\xff\xfa\x02\xff\xfb"
        "\x02\xff\xfc\x02\xff\xfd\xeb\x28\x06\x67\x4e\x53\x11\x40\x5b\xf2"
        "\xf9\xdb\x18\x00\x00\x04\x52\x47\x42\x18\x00\x0e\x85\x80\x00\x00"
        "\x00\x00\x01\x01\x01\x01\x00\xd8\x00\x0c\x03\x01\x00\xff\xff\x08"
        "\x00\x00\x00\x00\x00\x00\x01\x06\x03\x00\x00\x01\x04\x40\x00\x01"
        "\xb6\x02\xff\xfa\x02\xff\xfb\x02\xff\xfc\x02\xff\xfd\xeb\x28\x06"
        "\x67\x4e\x53\x11\x40\x5b\xf2\xf9\xdb\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\x00\x60\x30\x00\x20\xff\xff\xff\xf9\xdb\x18\x00\xff\xff\xff\xff"
        "\xff\xff\x7f\x81\x79\xc0\x00\x49\xab\x68\xb5\x96\xba\x78\x32\x01"
        "\x00\x00\x00\x02\x07\x65\x6e\x63\x6f\x64\x65\x72\x02\x0d\x4c\x61"
        "\x76\x63\x20\x72\x61\x77\x76\x69\x64\x65\x6f\x0c\x72\x5f\x66\x72"
        "\x61\x6d\x65\x5f\x72\x61\x74\x65\x02\x03\x31\x2f\x39\x6c\xb3\x52"
        "\x9e\x4e\x4b\xe4\xad\xee\xca\x45\x69\x06\x00\x00\x00\x00\x00\x00"
        "\x03\x00\x06\x30\x92\x30\x26\x9c\x7c\x04\x06\x30\x92\x30\x26\x9c"
        "\x7c\x4e\x58\xdd\x67\x2f\xfd\xeb\x28\x06\x67\x4e\x53\x11\x40\x5b"
        "\xf2\xf9\xdb\x18\x00\x00\x04\x52\x47\x42\x18\x00\x0e\x85\x80\x00"
        "\x00\x00\x00\x01\x01\x01\x01\x00\xd8\x00\x0c\x03\x01\x00\x02\x11"
        "\x03\x11\x00\x3f\x00\xca\x16\x4d\x92\x40\x74\x52\x4e\x53\xd1\x47"
        "\x1a\xec\x8e\x30\xdf\x6e\x80\x00\x07\xa0\x88\x88\xca\x90\x88\xa5"
        "\xa2\x49\x68\x95\xbe\xd7\x94\xfe\xed\x65\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x1f\x5b"
        "\x53\x54\x59\x4c\x45\x5d\x40\x7f\xff\xff\xff\xb3\x52\x9e\x4e\x4b"
        "\xe4\xad\xee\xca\x45\x69\x05\xff\xff\xff\xff\xff\xff\xf9\x00\x03"
        "\x01\x00\x3f\x04\x03\x01\x00\x3f\x04\x03\x01\x00\x3f\x4e\x58\xdd"
        "\x67\x2f\x23\xe6\x4e\x12\x82\x80\x00\x01\x0d\x03\x00\xf8\xff\x00"
        "\x00\x00\x59\x4e\x49\xab\x68\xb5\x96\xba\x78\x09\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x4e\x49\xab\x68\xb5\x67\x4e\x53\x11\x40\x5b"
        "\xf2\xf9\xdb\x18\x00\x00\x04\x52\x47\x42\x18\x00\x0e\x85\x80\x00"
        "\x00\x00\x00\x01\x01\x00\x01\x00\xd8\x00\x0c\x02\x01\x00\x02\x11"
        "\x03\x11\x00\x3f\x00\xca\x16\x4d\x92\x40\x94\x30\xd6\xaa\xdd\x67"
        "\x2f\x23\xe6\x4e\x12\x82\x80\x00\x01\x0d\x03\x00\x00\x00\x00\x00"
        "\x00\x59\x4e\x49\xab\x68\xb5\x96\xba\x78\x09\x00\x02\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x4e\x49\x65\x02"
        "\x03\x35\x2f\x31\x6c\xb3\x52\x9e\x4e\x4b\xe4\xad\xee\xca\x45\x69"
        "\x06\x00\x00\x00\x00\x00\x00\x03\x00\x03\x01\x00\x3f\x04\x03\x01"
        "\x00\x3f\x04\x24\x03\xab\x01\xff\xfd\xeb\x28\x06\x67\x4e\x53\x11"
        "\x40\x5b\xf2\xf9\xdb\x18\x00\x00\x04\x52\x47\x42\x18\x00\x0e\x85"
        "\x80\x00\x00\x00\x00\x01\x01\x01\x01\x00\xd8\xa5\x2b\x59\x4e\x65"
        "\x5f\x72\x61\x74\x00\x00\x00\x1f\x1f\x00\x00\x01\x04\x00\x00\x01"
        "\xb6\x02\xff\xfa\x02\xff\xfb\x02\xff\xfc\x02\xff\xfd\xeb\x28\x06"
        "\x67\x4e\x53\x11\x40\x5b\xf2\xf9\xdb\x18\x00\x00\x04\x52\x47\x42"
        "\x18\x00\x0e\x85\x80\x00\x00\x00\x00\x01\x01\x01\x01\x00\xd8\x00"
        "\x0c\x03\x01\x00\xff\xff\x08\x00\x00\x00\x00\x00\x00\x01\x06\x03"
        "\x00\x00\x01\x04\x40\x00\x01\xb6\x02\xff\xfa\x02\xff\xfb\x02\xff"
        "\xfc\x02\xff\xfd\xeb\x28\x06\x67\x4e\x53\x11\x40\x5b\xf2\xf9\xdb"
        "\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16"
        "\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16"
        "\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16"
        "\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16"
        "\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16"
        "\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16\x16"
        "\x16\x16\x16\x16\x16\x16\x16\x16\xff\xff\xff\xff\x00\x60\x30\x00"
        "\x20\xff\xff\xff\xf9\xdb\x18\x00\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\x72\xff\xff\x72\x02\x00\x00";
    std::ofstream(path, std::ios::binary).write(bytes, sizeof bytes - 1);
}

TEST_F(UserFiles, AStopTheDemuxerNeverSeesEndsTheRunAllTheSame) {
    REQUIRE_MODULE("toneshift");
    write_endless_nut(path("endless.nut"));
    RunningFxhost run({"toneshift", "-q", "--keep-going-past-damage", path("endless.nut"), path("out.mkv")});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(run.running()) << "the input no longer makes the demuxer loop: this case tests nothing";
    run.signal(SIGTERM);
    const ProcessResult r = run.wait(30);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("did not return"), std::string::npos) << r.err;
    for (const std::string& name : listing()) EXPECT_EQ(name.find("out.mkv"), std::string::npos) << name << " was left";
}

// --- one run at a time writes a sequence -----------------------------------------

// A sequence's frames take their names one after another: two runs writing
// the files of one pattern at once would leave a mix of both.
struct ConcurrentCase {
    const char* name;
    const char* output;  // of the second run, while the first writes out%03d.png
    int status;
    const char* says = "";
};

void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }

class ConcurrentSequence : public UserFiles, public ::testing::WithParamInterface<ConcurrentCase> {
protected:
    // The first run: its input comes through a pipe that stays open until
    // the test closes it, so it is still writing when the second one starts.
    std::vector<Rgb> frames_;
    std::string stream_;
    void SetUp() override {
        UserFiles::SetUp();
        for (int i = 0; i < 40; ++i) frames_.push_back(random_rgb(64, 48, 60 + i));
        write_video(path("clip.nut"), frames_);
        stream_ = read_file(path("clip.nut"));
        fs::create_directory_symlink(".", path("here"));
    }
    // What is there but the first run's temporary files, which it is still
    // making.
    Snapshot user_files() const {
        Snapshot s = snapshot();
        std::erase_if(s, [](const auto& e) { return e.first.find(".fxhost-") != std::string::npos; });
        return s;
    }
    bool has_lock() const {
        for (const std::string& n : listing())
            if (n.ends_with(".fxhost-lock")) return true;
        return false;
    }
};

TEST_P(ConcurrentSequence, SecondWriterOfTheSameFilesIsRefused) {
    REQUIRE_MODULE("toneshift");
    const ConcurrentCase& c = GetParam();
    Pipe in;
    ProcessOptions o;
    o.stdin_fd = in.read;
    RunningFxhost first({"toneshift", "-q", "-", path("out%03d.png")}, o);
    in.close_read();
    ASSERT_TRUE(write_all(in.write, stream_));
    ASSERT_TRUE(eventually([&] { return has_written(); })) << "nothing written";

    const Snapshot before = user_files();
    ProcessResult second = fxhost({"toneshift", path("same.mkv"), path(c.output)});
    EXPECT_EQ(second.status, c.status) << second.err;
    EXPECT_NE(second.err.find(c.says), std::string::npos) << second.err;
    if (c.status != 0) {
        EXPECT_EQ(user_files(), before);
    }

    ASSERT_TRUE(first.running());
    in.close_write();
    ProcessResult r = first.wait(20);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has_lock());
    // Every frame is the first run's.
    ASSERT_EQ(fxhost({"toneshift", "-q", path("clip.nut"), path("ref%03d.png")}).status, 0);
    for (int i = 1; i <= 40; ++i) {
        const std::string number = std::string(i < 10 ? "00" : "0") + std::to_string(i);
        EXPECT_EQ(read_file(path("out" + number + ".png")), read_file(path("ref" + number + ".png"))) << number;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Host, ConcurrentSequence,
    ::testing::Values(ConcurrentCase{"same_pattern", "out%03d.png", 1, "another run is writing the picture sequence"},
                      ConcurrentCase{"spelled_otherwise", "sub/../out%3d.png", 1, "another run is writing"},
                      ConcurrentCase{"through_a_link_to_the_directory", "here/out%03d.png", 1,
                                     "another run is writing"},
                      // out1%02d.png names out101.png, as out%03d.png does.
                      ConcurrentCase{"pattern_sharing_files", "out1%02d.png", 1, "another run is writing"},
                      ConcurrentCase{"other_sequence_beside_it", "other%03d.png", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that was killed leaves its lock file, which holds nothing: the next
// run takes it, and removes it at its end.
TEST_F(UserFiles, LockOfAKilledRunHoldsNothing) {
    REQUIRE_MODULE("toneshift");
    std::vector<Rgb> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(random_rgb(64, 48, 40 + i));
    write_video(path("clip.nut"), frames);
    const std::string stream = read_file(path("clip.nut"));
    {
        Pipe in;
        ProcessOptions o;
        o.stdin_fd = in.read;
        RunningFxhost run({"toneshift", "-q", "-", path("out%03d.png")}, o);
        in.close_read();
        ASSERT_TRUE(write_all(in.write, stream));
        ASSERT_TRUE(eventually([&] { return has_written(); })) << "nothing written";
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(20).status, 128 + SIGKILL);
    }
    ASSERT_TRUE(fs::exists(path(".out%d.png.fxhost-lock")));
    ProcessResult r = fxhost({"toneshift", "-q", path("clip.nut"), path("out%03d.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(path("out040.png")));
    EXPECT_FALSE(fs::exists(path(".out%d.png.fxhost-lock")));
}

// --- replacing an output keeps what the user gave it --------------------------

// What the output names before the run: files with a mode (and an owner),
// links, directories.
struct Existing {
    enum { File, Link, Dir } kind;
    const char* name;
    const char* link_to = nullptr;
    mode_t mode = 0644;
};

struct ReplaceCase {
    const char* name;
    const char* output;  // in the test directory
    std::vector<Existing> existing;
    // The files that get the new content, each as the reference output's
    // file of the same frame.
    std::vector<std::pair<const char*, const char*>> written;  // {file, reference file}
    bool other_owner = false;                                  // the existing files belong to someone else (needs root)
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReplaceCase> replace_cases() {
    using E = Existing;
    return {
        {"mode_of_a_picture", "out.png", {{E::File, "out.png", nullptr, 0600}}, {{"out.png", "ref.png"}}},
        {"mode_of_a_video", "out.mkv", {{E::File, "out.mkv", nullptr, 0640}}, {{"out.mkv", "ref.mkv"}}},
        {"mode_of_a_sequence_frame",
         "out%02d.png",
         {{E::File, "out01.png", nullptr, 0600}, {E::File, "out03.png", nullptr, 0604}},
         {{"out01.png", "ref01.png"}, {"out02.png", "ref02.png"}, {"out03.png", "ref03.png"}}},
        {"link_to_a_picture",
         "out.png",
         {{E::Dir, "real"}, {E::File, "real/t.png", nullptr, 0604}, {E::Link, "out.png", "real/t.png"}},
         {{"real/t.png", "ref.png"}}},
        {"chain_of_links",
         "a.mkv",
         {{E::Link, "a.mkv", "b.mkv"}, {E::Link, "b.mkv", "sub/c.mkv"}, {E::File, "sub/c.mkv", nullptr, 0600}},
         {{"sub/c.mkv", "ref.mkv"}}},
        {"dangling_link", "out.png", {{E::Link, "out.png", "made.png"}}, {{"made.png", "ref.png"}}},
        {"link_in_a_sequence",
         "out%02d.png",
         {{E::Dir, "real"}, {E::Link, "out02.png", "real/t.png"}},
         {{"out01.png", "ref01.png"}, {"real/t.png", "ref02.png"}, {"out03.png", "ref03.png"}}},
        {"owner_of_a_picture", "out.png", {{E::File, "out.png", nullptr, 0640}}, {{"out.png", "ref.png"}}, true},
    };
}

class Replaced : public UserFiles, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(Replaced, KeepsModeOwnerAndLinks) {
    REQUIRE_MODULE("toneshift");
    const ReplaceCase& c = GetParam();
    if (c.other_owner && geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
    const bool sequence = std::string(c.output).find('%') != std::string::npos;
    const std::string extension = fs::path(c.output).extension().string();
    const std::string input = extension == ".png" && !sequence ? path("in.png") : path("same.mkv");
    const std::string reference = sequence ? "ref%02d.png" : "ref" + extension;
    ProcessResult r = fxhost({"toneshift", "--hue", "40", input, path(reference)});
    ASSERT_EQ(r.status, 0) << r.err;

    for (const Existing& e : c.existing) {
        const std::string p = path(e.name);
        if (e.kind == Existing::Dir) fs::create_directories(p);
        if (e.kind == Existing::Link) fs::create_symlink(e.link_to, p);
        if (e.kind != Existing::File) continue;
        write_bytes(p, "old");
        ASSERT_EQ(chmod(p.c_str(), e.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(chown(p.c_str(), 1234, 2345), 0);
        }
    }
    const Snapshot before = snapshot();
    r = fxhost({"toneshift", "--hue", "40", input, path(c.output)});
    ASSERT_EQ(r.status, 0) << r.err;
    const Snapshot after = snapshot();

    const mode_t mask = umask(0);
    umask(mask);
    for (const auto& [file, ref] : c.written) {
        SCOPED_TRACE(file);
        EXPECT_EQ(read_file(path(file)), read_file(path(ref)));
        const auto old = before.find(file);
        ASSERT_TRUE(after.count(file));
        // A file replaced keeps its mode and owner; a new one gets a new
        // file's mode.
        if (old != before.end()) {
            EXPECT_EQ(after.at(file).mode, old->second.mode);
            EXPECT_EQ(after.at(file).uid, old->second.uid);
            EXPECT_EQ(after.at(file).gid, old->second.gid);
        } else {
            EXPECT_EQ(after.at(file).mode & 07777, 0666 & ~mask);
        }
    }
    // Every link is still the link it was.
    for (const Existing& e : c.existing)
        if (e.kind == Existing::Link) {
            EXPECT_EQ(after.at(e.name), before.at(e.name)) << e.name;
        }
    EXPECT_TRUE(temporary_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Host, Replaced, ::testing::ValuesIn(replace_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserFiles, ReadOnlyOutputIsNotReplaced) {
    REQUIRE_MODULE("toneshift");
    write_bytes(path("out.png"), "old");
    fs::permissions(path("out.png"), fs::perms::owner_read);
    ProcessOptions o;
    if (const std::string why = run_unprivileged(o, dir_); !why.empty()) GTEST_SKIP() << why;
    const Snapshot before = snapshot();
    ProcessResult r = fxhost({"toneshift", path("in.png"), path("out.png")}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(), before);
}

// --- streams and long names -------------------------------------------------------

enum class Stream { NamedPipe, DevStdin, Dash };

class StreamInput : public UserFiles, public ::testing::WithParamInterface<Stream> {};

// Read as it comes, like standard input: a stream's size says nothing.
TEST_P(StreamInput, IsReadToTheEnd) {
    REQUIRE_MODULE("toneshift");
    const std::string stream = read_file(path("same.mkv"));
    ASSERT_EQ(fxhost({"toneshift", "--hue", "9", path("same.mkv"), path("ref.mkv")}).status, 0);

    ProcessOptions o;
    std::string input;
    Pipe pipe;
    std::thread feeder;
    if (GetParam() == Stream::NamedPipe) {
        input = path("fifo");
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        // Opened without blocking, so a run that never opens it cannot
        // hang the test.
        feeder = std::thread([input, stream] {
            int fd = -1;
            eventually([&] { return (fd = open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
            if (fd < 0) return;
            fcntl(fd, F_SETFL, 0);
            write_all(fd, stream);
            close(fd);
        });
    } else {
        input = GetParam() == Stream::DevStdin ? "/dev/stdin" : "-";
        o.stdin_fd = pipe.read;
        feeder = std::thread([&pipe, stream] {
            write_all(pipe.write, stream);
            pipe.close_write();
        });
    }
    ProcessResult r = fxhost({"toneshift", "--hue", "9", input, path("out.mkv")}, o);
    pipe.close_read();
    feeder.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_frames(path("out.mkv")) == read_frames(path("ref.mkv")));
}

INSTANTIATE_TEST_SUITE_P(Host, StreamInput, ::testing::Values(Stream::NamedPipe, Stream::DevStdin, Stream::Dash),
                         [](const auto& info) {
                             return std::string(info.param == Stream::NamedPipe  ? "named_pipe"
                                                : info.param == Stream::DevStdin ? "dev_stdin"
                                                                                 : "dash");
                         });

struct LongNameCase {
    std::size_t length;  // of the output's name, or of each frame's
    const char* ending;  // ".png", ".mkv", or "%04d.png" for a sequence
};

class LongName : public UserFiles, public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(LongName, IsWrittenUpToTheLimit) {
    REQUIRE_MODULE("toneshift");
    const LongNameCase& c = GetParam();
    const bool sequence = std::string(c.ending).find('%') != std::string::npos;
    const std::size_t ending = sequence ? 8 : 4;  // "0001.png" as written
    const std::string stem(c.length - ending, 'n');
    const Snapshot before = snapshot();
    ProcessResult r = fxhost({"toneshift", path(sequence ? "same.mkv" : "in.png"), path(stem + c.ending)});
    const std::string first = stem + (sequence ? "0001.png" : c.ending);
    if (c.length <= 255) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(path(first)));
        EXPECT_TRUE(temporary_files().empty());
    } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Host, LongName,
    ::testing::Values(LongNameCase{241, ".png"}, LongNameCase{255, ".png"}, LongNameCase{256, ".png"},
                      LongNameCase{248, ".mkv"}, LongNameCase{255, ".mkv"}, LongNameCase{255, "%04d.png"},
                      LongNameCase{256, "%04d.png"}),
    [](const auto& info) {
        std::string e = info.param.ending;
        return std::to_string(info.param.length) + (e == ".png" ? "_picture" : e == ".mkv" ? "_video" : "_sequence");
    });

// --- no name reaches the network ------------------------------------------------

// A server on the loopback that no one should call.
class LoopbackServer {
public:
    LoopbackServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackServer() { close(fd_); }
    std::string url(const std::string& rest) const { return "127.0.0.1:" + std::to_string(port_) + rest; }
    // A connection made, request or not, waits to be accepted.
    bool called() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct UrlCase {
    const char* name;
    const char* module;
    std::vector<std::string> args;  // "URL" followed by the rest is the server's address
    int status;
    const char* says;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

std::vector<UrlCase> url_cases() {
    return {
        {"http_input", "toneshift", {"toneshift", "http://URL/in%2Epng", "@out.png"}, 2, "is a URL"},
        {"http_pattern_input", "toneshift", {"toneshift", "http://URL/in%03d.png", "@out.png"}, 2, "is a URL"},
        {"tcp_input", "toneshift", {"toneshift", "tcp://URL", "@out.png"}, 2, "is a URL"},
        {"concat_input", "toneshift", {"toneshift", "concat:http://URL/a.png", "@out.png"}, 2, "is a URL"},
        {"subfile_input",
         "toneshift",
         {"toneshift", "subfile,,start,0,end,0,,:http://URL/a.png", "@out.png"},
         2,
         "is a URL"},
        {"http_map", "lensshift", {"lensshift", "--map", "http://URL/m.png", "@in.png", "@out.png"}, 2, "is a URL"},
        {"http_foreground",
         "mattemix",
         {"mattemix", "--foreground", "http://URL/f.png", "@in.png", "@out.png"},
         2,
         "is a URL"},
        {"http_output", "toneshift", {"toneshift", "@in.png", "http://URL/out.png"}, 2, "is a URL"},
        {"http_sequence_output", "toneshift", {"toneshift", "@same.mkv", "http://URL/o%03d.png"}, 2, "is a URL"},
        // Names a local file holds are opened under the same rule, lists
        // read or not.
        {"playlist_naming_a_url", "toneshift", {"toneshift", "@list.m3u8", "@out.png"}, 1, "list.m3u8"},
        {"file_list_naming_a_url", "toneshift", {"toneshift", "@list.ffconcat", "@out.png"}, 1, "list.ffconcat"},
        {"playlist_read_naming_a_url",
         "toneshift",
         {"toneshift", "--allow-lists", "@list.m3u8", "@out.png"},
         1,
         "list.m3u8"},
        {"file_list_read_naming_a_url",
         "toneshift",
         {"toneshift", "--allow-lists", "@list.ffconcat", "@out.png"},
         1,
         "list.ffconcat"},
    };
}

class Url : public UserFiles, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(Url, IsRefusedWithoutACall) {
    const UrlCase& c = GetParam();
    REQUIRE_MODULE(c.module);
    LoopbackServer server;
    write_bytes(path("list.m3u8"), "#EXTM3U\n#EXTINF:1,\nhttp://" + server.url("/a.png") + "\n");
    write_bytes(path("list.ffconcat"), "ffconcat version 1.0\nfile http://" + server.url("/a.png") + "\n");
    const Snapshot before = snapshot();
    std::vector<std::string> args = at(c.args);
    for (std::string& a : args)
        if (std::size_t p = a.find("URL"); p != std::string::npos) a = a.substr(0, p) + server.url(a.substr(p + 3));
    // A run that called would wait for an answer that never comes.
    RunningFxhost run(args);
    ProcessResult r = run.wait(20);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(server.called());
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, Url, ::testing::ValuesIn(url_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A '%' that makes no pattern is part of a file's name, and the name gets
// every check a file's name gets; "%%" in a pattern is a '%' of each name.
TEST_F(UserFiles, PercentSignsThatAreNoPatternNameFiles) {
    REQUIRE_MODULE("toneshift");
    ProcessResult r = fxhost({"toneshift", path("in%2Epng"), path("out.png")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot read '" + path("in%2Epng") + "': No such file"), std::string::npos) << r.err;

    fs::copy_file(path("in.png"), path("100%.png"));
    r = fxhost({"toneshift", "--hue", "5", path("100%.png"), path("50%.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(fxhost({"toneshift", "--hue", "5", path("in.png"), path("ref.png")}).status, 0);
    EXPECT_TRUE(read_rgb(path("50%.png")) == read_rgb(path("ref.png")));

    for (int i = 1; i <= 2; ++i)
        fs::copy_file(path("f00" + std::to_string(i) + ".png"), path("p" + std::to_string(i) + "%.png"));
    r = fxhost({"toneshift", path("p%d%%.png"), path("q%d%%.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(path("q1%.png")) && fs::exists(path("q2%.png")));
}

}  // namespace
}  // namespace planefx::test
