// Helpers of the fxhost tests: running the built program, and the media
// helpers (media_files.h) for its inputs and outputs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "effect.h"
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
    long peak_kib = 0;  // the most resident memory the process had
};

struct ProcessOptions {
    std::string stdin_path;                  // empty: /dev/null
    std::string stdout_path;                 // empty: discarded
    std::map<std::string, std::string> env;  // set for the child
};

// Runs a program with arguments and waits for it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});
// Runs the built fxhost.
ProcessResult fxhost(const std::vector<std::string>& args, const ProcessOptions& options = {});

// The place of a parameter in an effect's table; throws std::out_of_range
// for a name the table lacks.
std::size_t row_of(const host::Effect& effect, const std::string& name);

}  // namespace planefx::test
