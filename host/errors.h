// The two ways a run of fxhost can fail. Both carry a message for the user
// that says what was wrong and, on a following line, what to do about it.
#pragma once

#include <stdexcept>
#include <string>

namespace planefx::host {

// Something the user asked for cannot be done as asked (an unknown option,
// a value out of range, inputs that do not fit together): exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A run that could not be completed (a file that cannot be read or
// written, a corrupt input): exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raised when SIGINT or SIGTERM stops a run.
struct Interrupted : Failure {
    Interrupted() : Failure("interrupted") {}
};

// Set by the signal handler of a run; reading and writing stop when it is.
bool stop_requested();
void request_stop(bool stop);

// Exit statuses of the program.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// The file name as the user wrote it, quoted for messages; "-" is
// standard input, or standard output for an output.
std::string display_name(const std::string& path, bool output = false);

}  // namespace planefx::host
