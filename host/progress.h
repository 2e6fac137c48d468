// A one-line progress bar on stderr for multi-frame work: frames done, the
// total when known, frames per second and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace planefx::host {

class Progress {
public:
    // Shown only when enabled and stderr is a terminal.
    Progress(bool enabled, std::optional<std::int64_t> total);
    ~Progress();
    void update(std::int64_t done);
    // Leaves the final line standing.
    void finish(std::int64_t done);
    // A warning, on a line of its own above the bar (shown whether the bar
    // is or not).
    void warn(const std::string& text);

private:
    void draw(std::int64_t done, bool last);
    bool enabled_;
    bool drawn_ = false;
    std::optional<std::int64_t> total_;
    std::chrono::steady_clock::time_point start_, last_draw_;
};

}  // namespace planefx::host
