#include "log.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace planefx::media {

namespace {

std::mutex log_mutex;
bool log_verbose = false;
bool log_left = false;
std::string last_log_error;

void log_callback(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_ERROR && !(log_verbose && level <= AV_LOG_INFO)) return;
    char line[1024];
    int prefix = 0;
    av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
    // "png: chunk too big", without the context's address.
    std::string text = line;
    if (avcl) {
        const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
        if (cls && cls->item_name) text = std::string(cls->item_name(avcl)) + ": " + text;
    }
    std::lock_guard lock(log_mutex);
    if (log_verbose) std::fputs(text.c_str(), stderr);
    if (level <= AV_LOG_ERROR) {
        last_log_error = text;
        while (!last_log_error.empty() && (last_log_error.back() == '\n' || last_log_error.back() == ' '))
            last_log_error.pop_back();
    }
}

}  // namespace

void set_verbose(bool verbose) {
    std::lock_guard lock(log_mutex);
    log_verbose = verbose;
}

void leave_messages_to_host() {
    std::lock_guard lock(log_mutex);
    log_left = true;
}

void forget_logged_error() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        std::lock_guard lock(log_mutex);
        if (!log_left) av_log_set_callback(log_callback);
    });
    std::lock_guard lock(log_mutex);
    last_log_error.clear();
}

std::string error_text(int rc) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    std::string s = buf;
    std::lock_guard lock(log_mutex);
    if (!last_log_error.empty() && last_log_error.find(s) == std::string::npos) s += " (" + last_log_error + ")";
    return s;
}

}  // namespace planefx::media
