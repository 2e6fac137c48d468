// Exit statuses of fxhost.
#pragma once

namespace planefx::host {

inline constexpr int kExitFailure = 1;        // a Failure: an input or output that failed
inline constexpr int kExitUsage = 2;          // a UsageError: a wrong command line
inline constexpr int kExitInterrupted = 130;  // stopped by SIGINT or SIGTERM

}  // namespace planefx::host
