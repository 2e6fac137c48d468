#include "memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "media/errors.h"

namespace planefx::host {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A cgroup's limit file: nothing when it cannot be read, no limit for
// "max" (v2) or a value near 2^63 (v1).
std::optional<std::optional<std::uint64_t>> limit_in(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::uint64_t n = 0;
    if (in >> n && n < (std::uint64_t{1} << 60)) return std::optional<std::uint64_t>(n);
    return std::optional<std::uint64_t>();
}

// MemAvailable of /proc/meminfo (it counts what the kernel can reclaim),
// else the free pages.
std::uint64_t available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

// The limit of the memory cgroup the process is in, when one is set:
// cgroup v2 (memory.max) or v1 (memory.limit_in_bytes), at the process's
// own path or, where the mount shows only the process's group, at its root.
std::optional<std::uint64_t> cgroup_limit() {
    std::ifstream in("/proc/self/cgroup");
    std::optional<std::uint64_t> limit;
    auto take = [&](const std::string& mount, const std::string& path, const char* file) {
        for (const std::string& at : {mount + path + "/" + file, mount + "/" + file})
            if (auto l = limit_in(at)) {
                if (*l) limit = std::min(limit.value_or(**l), **l);
                return;
            }
    };
    for (std::string line; std::getline(in, line);) {
        // id:controllers:path; v2 has no controllers.
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (controllers.empty()) take("/sys/fs/cgroup", path, "memory.max");
        std::istringstream names(controllers);
        for (std::string c; std::getline(names, c, ',');)
            if (c == "memory") take("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes");
    }
    return limit;
}

}  // namespace

MemoryBudget memory_budget() {
    if (const char* env = std::getenv(kMemoryBudgetVariable); env && *env) {
        const std::string text = env;
        std::size_t end = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        std::uint64_t unit = 1;
        const std::string suffix = text.substr(end);
        if (suffix == "K" || suffix == "k") unit = 1024;
        else if (suffix == "M" || suffix == "m") unit = kMiB;
        else if (suffix == "G" || suffix == "g") unit = 1024 * kMiB;
        else if (!suffix.empty()) end = 0;
        // At most 18 digits: no overflow before the unit.
        if (end == 0 || end > 18 || std::strtoull(text.c_str(), nullptr, 10) > UINT64_MAX / unit)
            throw UsageError(std::string(kMemoryBudgetVariable) + ": '" + text +
                             "' is not a size\nGive bytes, or a number followed by K, M or G (e.g. 2G).");
        return {std::strtoull(text.c_str(), nullptr, 10) * unit, std::string(kMemoryBudgetVariable) + "=" + text};
    }
    std::uint64_t available = available_memory();
    std::string what = "available";
    if (auto limit = cgroup_limit(); limit && *limit < available) {
        available = *limit;
        what = "the memory cgroup allows";
    }
    return {available / 2,
            "half of the " + mebibytes(available) + " " + what + "; " + kMemoryBudgetVariable + " sets another limit"};
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + kMiB / 2) / kMiB) + " MiB"; }

}  // namespace planefx::host
