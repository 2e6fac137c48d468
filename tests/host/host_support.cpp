#include "host_support.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace planefx::test {

bool module_built(const std::string& name) {
    std::stringstream list(FXHOST_MODULES);
    for (std::string m; std::getline(list, m, ',');)
        if (m == name) return true;
    return false;
}

namespace {

// Starts a program with its standard error into a file of its own.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options,
            const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(
            &actions, 0, options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY, 0);
    if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1,
                                         options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | (options.append_stdout ? O_APPEND : O_TRUNC), 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        // The tests decide where modules come from.
        if (key == "PLANEFX_MODULE_DIR" || options.env.count(key)) continue;
        env_store.push_back(kv);
    }
    for (const auto& [k, v] : options.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_store = {program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The child inherits the limit; this process keeps its own.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    if (options.file_size_limit >= 0) {
        rlimit limit = old_limit;
        limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // An ignored signal stays ignored in the child; the others are reset.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigfillset(&defaults);
    sigemptyset(&none);
    std::vector<struct sigaction> old_actions(options.ignored_signals.size());
    for (std::size_t i = 0; i < options.ignored_signals.size(); ++i) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(options.ignored_signals[i], &ignore, &old_actions[i]);
        sigdelset(&defaults, options.ignored_signals[i]);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = 0;
    if (options.user) {
        // posix_spawn cannot change the user: a child of our own drops to
        // it, then takes the same standard streams and runs the program.
        // Only calls that are safe after fork in a process with threads.
        const auto [uid, gid] = *options.user;
        const int in =
            options.stdin_fd >= 0
                ? options.stdin_fd
                : open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = options.stdout_fd >= 0
                            ? options.stdout_fd
                            : open(options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_CLOEXEC | (options.append_stdout ? O_APPEND : O_TRUNC), 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        pid = fork();
        if (pid == 0) {
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(127);
            // The signals as posix_spawn's attributes would leave them.
            struct sigaction by_default {};
            by_default.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig)
                if (sigismember(&defaults, sig) == 1) sigaction(sig, &by_default, nullptr);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        rc = pid > 0 ? 0 : -1;
        if (options.stdin_fd < 0 && in >= 0) close(in);
        if (options.stdout_fd < 0 && out >= 0) close(out);
        if (err >= 0) close(err);
    } else {
        rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    }
    for (std::size_t i = 0; i < options.ignored_signals.size(); ++i)
        sigaction(options.ignored_signals[i], &old_actions[i], nullptr);
    posix_spawnattr_destroy(&attr);
    if (options.file_size_limit >= 0) setrlimit(RLIMIT_FSIZE, &old_limit);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string make_err_file() {
    char err_template[] = "/tmp/fxhost-test-stderr-XXXXXX";
    int err_fd = mkstemp(err_template);
    if (err_fd < 0) throw std::runtime_error("mkstemp failed");
    close(err_fd);
    return err_template;
}

int status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    if (options.measured_peak) {
        ProcessOptions direct = options;
        direct.measured_peak = false;
        const std::string peak_path = make_err_file();
        std::vector<std::string> through = {peak_path, program};
        through.insert(through.end(), args.begin(), args.end());
        ProcessResult result = run_process(PEAK_OF_EXE, through, direct);
        result.peak_kib = std::stol("0" + read_file(peak_path));
        std::remove(peak_path.c_str());
        return result;
    }
    const std::string err_path = make_err_file();
    ProcessResult result;
    if (pid_t pid = spawn(program, args, options, err_path); pid > 0) {
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        result.status = status_of(status);
        result.peak_kib = usage.ru_maxrss;
    }
    result.err = read_file(err_path);
    std::remove(err_path.c_str());
    return result;
}

std::string run_unprivileged(ProcessOptions& options, const std::string& dir) {
    if (geteuid() != 0) return "";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return "root reads and writes every file, and there is no user nobody to run fxhost as";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Whether nobody can start the built fxhost (and reach the modules
    // beside it): a child of our own drops to nobody and looks.
    const pid_t probe = fork();
    if (probe == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        _exit(access(FXHOST_EXE, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    if (probe < 0 || waitpid(probe, &status, 0) != probe || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "root reads and writes every file, and the user nobody cannot run " + std::string(FXHOST_EXE);
    namespace fs = std::filesystem;
    if (chown(dir.c_str(), uid, gid) != 0) return "cannot give " + dir + " to the user nobody";
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        if (lchown(e.path().c_str(), uid, gid) != 0) return "cannot give " + e.path().string() + " to the user nobody";
    options.user = {uid, gid};
    return "";
}

ProcessResult fxhost(const std::vector<std::string>& args, const ProcessOptions& options) {
    return run_process(FXHOST_EXE, args, options);
}

std::string run_tool(const std::string& name, std::vector<std::string> args, const std::string& scratch) {
    args.insert(args.begin(), {name, "-v", "error"});
    ProcessOptions o;
    o.stdout_path = scratch;
    const ProcessResult r = run_process("/usr/bin/env", args, o);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return read_file(scratch);
}

RunningFxhost::RunningFxhost(const std::vector<std::string>& args, const ProcessOptions& options)
    : err_path_(make_err_file()) {
    pid_ = spawn(FXHOST_EXE, args, options, err_path_);
    if (pid_ <= 0) throw std::runtime_error("cannot start fxhost");
}

RunningFxhost::~RunningFxhost() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::remove(err_path_.c_str());
}

void RunningFxhost::signal(int number) const { kill(pid_, number); }

bool RunningFxhost::running() const {
    siginfo_t info{};
    return !ended_ && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

ProcessResult RunningFxhost::wait(double seconds) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            result.status = status_of(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.err = read_file(err_path_);
    return result;
}

std::size_t row_of(const host::Effect& effect, const std::string& name) {
    for (std::size_t i = 0; i < effect.params.size(); ++i)
        if (name == effect.params[i].name) return i;
    throw std::out_of_range(std::string(effect.name) + " has no parameter " + name);
}

}  // namespace planefx::test
