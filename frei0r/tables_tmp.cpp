// TEMPORARY: what the host's tables need of its media code.
#include "errors.h"

namespace planefx::host {
// Weak: fxhost_core, where a test links both, has the real one.
__attribute__((weak)) std::string display_name(const std::string& path, bool output) {
    if (path == "-") return output ? "standard output" : "standard input";
    return "'" + path + "'";
}
}  // namespace planefx::host
