#include "host_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace planefx::test {

bool module_built(const std::string& name) {
    std::stringstream list(FXHOST_MODULES);
    for (std::string m; std::getline(list, m, ',');)
        if (m == name) return true;
    return false;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    char err_template[] = "/tmp/fxhost-test-stderr-XXXXXX";
    int err_fd = mkstemp(err_template);
    if (err_fd < 0) throw std::runtime_error("mkstemp failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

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

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    if (rc == 0) {
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.peak_kib = usage.ru_maxrss;
    }
    close(err_fd);
    result.err = read_file(err_template);
    std::remove(err_template);
    return result;
}

ProcessResult fxhost(const std::vector<std::string>& args, const ProcessOptions& options) {
    return run_process(FXHOST_EXE, args, options);
}

std::size_t row_of(const host::Effect& effect, const std::string& name) {
    for (std::size_t i = 0; i < effect.params.size(); ++i)
        if (name == effect.params[i].name) return i;
    throw std::out_of_range(std::string(effect.name) + " has no parameter " + name);
}

}  // namespace planefx::test
