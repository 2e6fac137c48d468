// The command line of fxhost: one command per effect, built from the
// effects' parameter tables and the common options' table, plus `list` and
// `demo`.
#pragma once

#include <string>
#include <vector>

namespace planefx::host {

// Runs one command line (without the program name) and returns the exit
// status; messages go to stdout and stderr.
int run_command_line(const std::vector<std::string>& args);

}  // namespace planefx::host
