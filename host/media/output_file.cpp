#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "names.h"

namespace fs = std::filesystem;

namespace planefx::media {

namespace {

bool is_special_file(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

std::string temp_template(const fs::path& target) {
    fs::path dir = target.parent_path();
    std::string name = "." + target.filename().string() + ".fxhost-XXXXXX";
    return (dir.empty() ? fs::path(name) : dir / name).string();
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const AVOutputFormat* format, bool single_picture)
    : path_(path), url_(path) {
    if (is_pipe(path)) {
        if (isatty(STDOUT_FILENO))
            throw UsageError(
                "refusing to write video to the terminal\nRedirect the output (> out.nut) or pipe it "
                "into another program.");
        url_ = "pipe:1";
    } else if (is_special_file(path)) {
        // A device or a named pipe (/dev/null, a FIFO) is written as it
        // is: renaming a file over it would replace it.
    } else if (!(format->flags & AVFMT_NOFILE) || single_picture) {
        std::error_code ec;
        if (fs::is_directory(path, ec))
            throw Failure("cannot write " + display_name(path, true) + ": it is a directory");
        std::string tmpl = temp_template(path);
        int fd = mkstemp(tmpl.data());
        if (fd < 0) throw Failure("cannot write " + display_name(path, true) + ": " + std::strerror(errno));
        // mkstemp makes the file private; the result should get the
        // permissions any new file of the user gets.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        close(fd);
        temp_ = tmpl;
        url_ = tmpl;
    } else {
        // A picture sequence: the muxer writes one file per frame, each
        // to a temporary name first.
        fs::path dir = fs::path(path).parent_path();
        std::error_code ec;
        if (!dir.empty() && !fs::is_directory(dir, ec))
            throw Failure("cannot write " + display_name(path, true) + ": no directory " + display_name(dir.string()));
        if (access(dir.empty() ? "." : dir.c_str(), W_OK) != 0)
            throw Failure("cannot write " + display_name(path, true) + ": " + std::strerror(errno));
    }
}

OutputFile::~OutputFile() {
    if (!committed_ && !temp_.empty()) std::remove(temp_.c_str());
}

void OutputFile::commit() {
    if (!temp_.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0)
        throw Failure("cannot write " + display_name(path_, true) + ": " + std::strerror(errno));
    committed_ = true;
}

}  // namespace planefx::media
