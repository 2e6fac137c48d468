// Helpers of the fxhost tests: running the built program, and the media
// helpers (media_files.h) for its inputs and outputs.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effects/effect.h"
#include "media_files.h"

namespace planefx::test {

// Skips the test when the module is not part of this build.
#define REQUIRE_MODULE(name)                                                                 \
    do {                                                                                     \
        if (!::planefx::test::module_built(name)) GTEST_SKIP() << (name) << " is not built"; \
    } while (0)
bool module_built(const std::string& name);

struct ProcessResult {
    int status = -1;  // exit status; 128 + n for a signal
    std::string err;
    // The most resident memory the process had; unless measured_peak, no
    // less than this process's own peak (Linux carries it over exec).
    long peak_kib = 0;
};

struct ProcessOptions {
    std::string stdin_path;                  // empty: /dev/null
    std::string stdout_path;                 // empty: discarded
    bool append_stdout = false;              // open stdout_path to append, not to replace
    int stdin_fd = -1, stdout_fd = -1;       // else: descriptors the child gets instead (a pipe)
    long file_size_limit = -1;               // RLIMIT_FSIZE of the child in bytes; -1: none
    std::map<std::string, std::string> env;  // set for the child
    // When set, the child drops to this user (and its group, with no others)
    // before it starts the program: see run_unprivileged.
    std::optional<std::pair<uid_t, gid_t>> user;
    // Signals the child starts with ignored (as nohup starts it); every
    // other is at its default, whatever this process does with it.
    std::vector<int> ignored_signals;
    // Started through peak_of, so that peak_kib is the program's own.
    bool measured_peak = false;
};

// Prepares `options` so that the program runs as a user whom file
// permissions bind, for the tests of what fxhost does with a file it may
// not read or write. A user other than root already is one: nothing
// changes. Root (as in CI) is not: the child then drops to the user nobody,
// and `dir` with all it holds is given to nobody, so that it stands to the
// files as their owner would. Returns why neither works (no user nobody, or
// one that cannot run the built fxhost), for the test to skip with; else "".
std::string run_unprivileged(ProcessOptions& options, const std::string& dir);

// Runs a program with arguments and waits for it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});
// Runs the built fxhost.
ProcessResult fxhost(const std::vector<std::string>& args, const ProcessOptions& options = {});
// ffmpeg or ffprobe (`name`, found on the PATH) with `args`, telling errors
// only; its standard output, gone through the file `scratch`. A tool that
// fails fails the test.
std::string run_tool(const std::string& name, std::vector<std::string> args, const std::string& scratch);

// The built fxhost started and left running, for tests that signal it or
// feed it through pipes. Killed, if still running, when it goes.
class RunningFxhost {
public:
    explicit RunningFxhost(const std::vector<std::string>& args, const ProcessOptions& options = {});
    ~RunningFxhost();
    RunningFxhost(const RunningFxhost&) = delete;
    RunningFxhost& operator=(const RunningFxhost&) = delete;
    void signal(int number) const;
    bool running() const;
    // Waits for it to end, at most `seconds`; status -1 when it has not.
    ProcessResult wait(double seconds);

private:
    int pid_ = -1;
    std::string err_path_;
    bool ended_ = false;
};

// The place of a parameter in an effect's table; throws std::out_of_range
// for a name the table lacks.
std::size_t row_of(const host::Effect& effect, const std::string& name);

}  // namespace planefx::test
