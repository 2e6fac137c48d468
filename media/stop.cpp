#include "stop.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace planefx::media {

namespace {

std::atomic<bool> stop_flag{false};
std::atomic<int> stop_by{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

// What each signal did before, given back when the guard goes, or at once
// for a fault. Written before any handler is installed.
struct sigaction saved[NSIG];

bool is_fault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP ||
           signal == SIGSYS;
}

extern "C" void on_stop_signal(int signal, siginfo_t* info, void*) {
    // Raised by the processor (si_code > 0), not sent: returning would
    // fault again at once, with the handler that was there before.
    if (is_fault(signal) && info && info->si_code > 0) {
        sigaction(signal, &saved[signal], nullptr);
        return;
    }
    request_stop(true, signal);
}

std::mutex temporary_mutex;
std::set<std::string>& temporary_files() {
    static std::set<std::string> files;
    return files;
}

}  // namespace

void add_temporary_file(const std::string& path) {
    std::lock_guard lock(temporary_mutex);
    temporary_files().insert(path);
}
void drop_temporary_file(const std::string& path) {
    std::lock_guard lock(temporary_mutex);
    temporary_files().erase(path);
}

// Looks at the stop request ten times a second, on a thread of its own.
struct StopOnSignals::Watch {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;

    Watch(const char* overdue, int status) {
        thread = std::thread([this, overdue, status] {
            using std::chrono::steady_clock;
            bool asked = false;
            steady_clock::time_point since{};
            std::unique_lock lock(mutex);
            while (!wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return done; })) {
                if (!stop_flag || stop_by == 0) {
                    asked = false;
                    continue;
                }
                if (!asked) {
                    asked = true;
                    since = steady_clock::now();
                }
                if (steady_clock::now() - since < std::chrono::seconds(kStopOverdueSeconds)) continue;
                {
                    std::lock_guard files(temporary_mutex);
                    for (const std::string& f : temporary_files()) unlink(f.c_str());
                }
                if (overdue) {
                    const std::string line = std::string(overdue) + "\n";
                    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
                }
                std::_Exit(status);
            }
        });
    }
    ~Watch() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }
};

bool stop_requested() { return stop_flag; }
int stop_signal() { return stop_by; }
void request_stop(bool stop, int signal) {
    stop_by = stop ? signal : 0;
    stop_flag = stop;
}

std::vector<int> StopOnSignals::signals() {
    // Those whose default action ends the process (signal(7)), but SIGKILL
    // and SIGSTOP, which cannot be caught, and SIGXFSZ (see above).
    std::vector<int> s = {SIGHUP,
                          SIGINT,
                          SIGQUIT,
                          SIGTERM,
                          SIGPIPE,
                          SIGALRM,
                          SIGUSR1,
                          SIGUSR2,
                          SIGVTALRM,
                          SIGPROF,
                          SIGXCPU,
                          SIGPOLL,
                          SIGABRT,
                          SIGSEGV,
                          SIGBUS,
                          SIGILL,
                          SIGFPE,
                          SIGTRAP,
                          SIGSYS
#ifdef SIGSTKFLT
                          ,
                          SIGSTKFLT
#endif
#ifdef SIGPWR
                          ,
                          SIGPWR
#endif
    };
    for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) s.push_back(n);
    return s;
}

StopOnSignals::StopOnSignals(const char* overdue, int overdue_status) {
    request_stop(false);
    struct sigaction stop {};
    stop.sa_sigaction = on_stop_signal;
    stop.sa_flags = SA_SIGINFO;
    sigemptyset(&stop.sa_mask);
    for (int n : signals()) sigaction(n, nullptr, &saved[n]);
    sigaction(SIGXFSZ, nullptr, &saved[SIGXFSZ]);
    // A signal ignored when fxhost started stays ignored: nohup's SIGHUP,
    // a SIGPIPE that the caller wants as an error of the write.
    for (int n : signals())
        if (saved[n].sa_handler != SIG_IGN || (saved[n].sa_flags & SA_SIGINFO)) sigaction(n, &stop, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    watch_ = new Watch(overdue, overdue_status);
}

StopOnSignals::~StopOnSignals() {
    delete watch_;
    for (int n : signals()) sigaction(n, &saved[n], nullptr);
    sigaction(SIGXFSZ, &saved[SIGXFSZ], nullptr);
}

}  // namespace planefx::media
