// Helpers of the fxhost tests: a scratch directory per test, running the
// built program, and moving planes between files and the test planes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "effect.h"
#include "media/picture.h"
#include "planes.h"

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

// A fresh directory for one test, removed afterwards.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Names in the directory (temporary files of the host included).
    std::vector<std::string> listing() const;
    std::string dir_;
};

// Random planes; pitch == width.
Rgb random_rgb(int width, int height, std::uint32_t seed);
Plane random_grey(int width, int height, std::uint32_t seed);

// Between the host's pictures and the tests' exactly sized planes.
Rgb to_rgb(const media::Picture& pic);
media::Picture to_picture(const Rgb& rgb);
media::Picture to_picture(const Plane& grey);

void write_png(const std::string& path, const Rgb& rgb);
void write_png(const std::string& path, const Plane& grey);
Rgb read_rgb(const std::string& path);
Plane read_grey(const std::string& path);
// All frames of a video as planes.
std::vector<Rgb> read_frames(const std::string& path);
// A video of the given frames, losslessly.
void write_video(const std::string& path, const std::vector<Rgb>& frames);

std::string read_file(const std::string& path);

// The place of a parameter in an effect's table; throws std::out_of_range
// for a name the table lacks.
std::size_t row_of(const host::Effect& effect, const std::string& name);

}  // namespace planefx::test
