// The command line of fxhost: one subcommand per effect, built from the
// effects' parameter tables, plus `list` and `demo`.
#pragma once

#include <string>
#include <vector>

namespace planefx::host {

// Runs one command line (without the program name) and returns the exit
// status; messages go to stdout and stderr. `fxhost demo` runs every effect
// through this same function.
int run_command_line(const std::vector<std::string>& args);

// The command line as a user would type it, quoted for a POSIX shell.
std::string shell_line(const std::vector<std::string>& args);

}  // namespace planefx::host
