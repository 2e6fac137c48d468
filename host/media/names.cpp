#include "names.h"

namespace planefx::media {

bool is_pipe(const std::string& path) { return path == "-"; }
bool is_pattern(const std::string& path) { return path.find('%') != std::string::npos; }

std::string display_name(const std::string& path, bool output) {
    if (is_pipe(path)) return output ? "standard output" : "standard input";
    return "'" + path + "'";
}

}  // namespace planefx::media
