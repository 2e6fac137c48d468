/*
 * Redraws one status line on stderr in place. update() limits how often that happens, finish()
 * normally replaces the bar with closing figures, and both go through draw(). drawn_ tells whether
 * an unfinished line is standing, which the destructor must end with a newline.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "media/log.h"

namespace planefx::host {

namespace {
std::string clock_time(double seconds) {
    // Rounds to the nearest second, so 59.6 shows as 1:00.
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}
}  // namespace

Progress::Progress(bool enabled, std::optional<std::int64_t> total)
    : enabled_(enabled && isatty(STDERR_FILENO)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

Progress::~Progress() {
    // A run that ends in an error leaves a clean line for the message.
    if (drawn_) std::fputs("\n", stderr);
}

void Progress::update(std::int64_t done) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // last_draw_ starts at construction, so update() shows nothing in the first 200 ms.
    if (now - last_draw_ < std::chrono::milliseconds(200)) return;
    last_draw_ = now;
    draw(done, false);
}

void Progress::finish(std::int64_t done) {
    // With at most one frame done there are no closing figures; a bar still standing is erased.
    if (!enabled_ || done <= 1) {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
        return;
    }
    draw(done, true);
    std::fputs("\n", stderr);
    drawn_ = false;
}

void Progress::warn(const std::string& text) {
    // The warning takes the bar's line.
    drawn_ = false;
    media::warn(text);
}

void Progress::draw(std::int64_t done, bool last) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double fps = elapsed > 0 ? done / elapsed : 0;
    std::string line;
    char buf[160];
    if (total_ && *total_ > 0 && !last) {
        // Should done pass the total, raising the total keeps filled within width and width -
        // filled from going negative.
        std::int64_t total = *total_ > done ? *total_ : done;
        const int width = 24;
        // 50 of 200 frames fill 24 * 50 / 200 = 6 places.
        int filled = static_cast<int>(width * done / total);
        line = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
        std::snprintf(buf, sizeof buf, "%lld/%lld frames  %.1f fps  ETA %s", static_cast<long long>(done),
                      static_cast<long long>(total), fps, fps > 0 ? clock_time((total - done) / fps).c_str() : "?");
    } else {
        std::snprintf(buf, sizeof buf, "%lld frames  %.1f fps  %s", static_cast<long long>(done), fps,
                      clock_time(elapsed).c_str());
    }
    line += buf;
    // Erasing the line first keeps the tail of a longer one from showing.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace planefx::host
