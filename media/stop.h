// A request to stop, set from a signal handler: reading and writing stop at
// the next frame, or while they wait on a pipe, with Interrupted.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace planefx::media {

bool stop_requested();
// The signal that asked to stop, 0 for none (or a request of the program's
// own).
int stop_signal();
// Safe in a signal handler.
void request_stop(bool stop, int signal = 0);

// The temporary files a run has open, removed should the process have to
// end without unwinding (a stop that is overdue, see StopOnSignals). The
// output's own, each from when it is made until it has its name or is
// removed.
void add_temporary_file(const std::string& path);
void drop_temporary_file(const std::string& path);

// How long a stop request may go unseen before the process ends anyway.
inline constexpr int kStopOverdueSeconds = 5;

// For its lifetime, every signal that would end the process asks the run to
// stop instead, so that it can remove its temporary files on the way out:
// Ctrl-C, Ctrl-\, kill, a closed terminal, SIGUSR1, SIGALRM, the real-time
// signals and the rest. A fault (SIGSEGV, SIGBUS, ... raised by the
// processor, not sent) cannot be stepped over: it ends the process as it
// would have, and the next run into the directory removes what is left. A
// file grown past the size limit (SIGXFSZ) fails to write, as a full disk
// does. A request a signal made that the run has not seen within
// kStopOverdueSeconds (a library call that never returns, as FFmpeg's
// demuxers do on some damaged files, reads no stop request) ends the
// process from a thread of its own: `overdue` (a line for the user, may be
// null) on standard error, the temporary files removed, the status
// `overdue_status`.
class StopOnSignals {
public:
    explicit StopOnSignals(const char* overdue = nullptr, int overdue_status = 130);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The signals that ask to stop.
    static std::vector<int> signals();

private:
    struct Watch;
    Watch* watch_;
};

}  // namespace planefx::media
