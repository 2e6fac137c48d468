// The warnings of log.h in a build without FFmpeg (WebAssembly), whose
// messages they would otherwise share a lock with (log.cpp): on stderr,
// which Emscripten hands to the console.
#include <cstdio>
#include <string>

#include "media/log.h"

namespace planefx::media {

namespace {
std::string& program_name() {
    static std::string name = "playground";
    return name;
}
}  // namespace

void warn(const std::string& message) {
    std::fprintf(stderr, "%s: warning: %s\n", program_name().c_str(), message.c_str());
}

void set_program_name(const std::string& name) { program_name() = name; }

}  // namespace planefx::media
