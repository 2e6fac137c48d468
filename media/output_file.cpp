#include "output_file.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "errors.h"
#include "ffmpeg.h"
#include "log.h"
#include "names.h"
#include "partial_files.h"
#include "stop.h"

namespace fs = std::filesystem;

namespace planefx::media {

namespace {

[[noreturn]] void cannot_write(const std::string& path, int error) {
    throw Failure("cannot write " + display_name(path, true) + ": " + std::strerror(error));
}

// The file a name leads to through symbolic links. An editor writes
// through a link the same way: the link stays, its target gets the new
// content (and is made, when the link dangles).
std::string follow_links(const std::string& name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return path;
        to.resize(static_cast<std::size_t>(n));
        path = to.front() == '/' ? to : (fs::path(path).parent_path() / to).string();
    }
    cannot_write(name, ELOOP);
}

// Whether new files can be made in `dir` for `name`, told with the reason
// before any work: fxhost writes each beside its target first.
void check_directory(const std::string& name, const std::string& dir) {
    if (access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0 && errno == EACCES)
        throw Failure("cannot write " + display_name(name, true) + ": its directory " +
                      display_name(dir.empty() ? "." : dir) +
                      " is not writable for you, and fxhost writes the new file there before it takes the name\n"
                      "Write the output to a directory you may write to.");
}

// Whether a new file can take the place of `target` by a rename in its
// directory, told with the reason before any work: a sticky directory (as
// /tmp is) lets only the owner of a file, or of the directory, replace it.
void check_replaceable(const std::string& name, const std::string& target) {
    const fs::path t(target);
    const std::string dir = t.has_parent_path() ? t.parent_path().string() : ".";
    check_directory(name, dir);
    struct stat ds {};
    struct stat fst {};
    const uid_t me = geteuid();
    if (me != 0 && stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) && lstat(target.c_str(), &fst) == 0 &&
        fst.st_uid != me && ds.st_uid != me)
        throw Failure("cannot replace " + display_name(name, true) +
                      ": it belongs to another user, and in its directory " + display_name(dir) +
                      ", which is sticky, only a file's owner may replace it\nWrite the output under another name.");
}

// A device or a named pipe, which is written as it is: renaming a file
// over it would replace it.
bool is_stream(const std::string& target) {
    struct stat st {};
    return stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Opened without blocking: a named pipe cannot be opened for writing
// before it has a reader, and waiting for one must end on a stop request.
// The descriptor stays non-blocking, so that FFmpeg's writes wait for a
// slow reader in short steps and look at the stop request in between.
int open_stream(const std::string& path, const std::string& target) {
    for (;;) {
        const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            if (isatty(fd)) {
                close(fd);
                throw UsageError("refusing to write video to the terminal " + display_name(path, true) +
                                 "\nWrite it to a file, or pipe it into another program.");
            }
            return fd;
        }
        if (errno != ENXIO && errno != EINTR) cannot_write(path, errno);
        if (stop_requested()) throw Interrupted();
        usleep(20000);
    }
}

// What a muxer may open: files and pipes, never the network.
constexpr char kProtocols[] = "file,pipe";

int open_avio(AVIOContext** pb, const std::string& url, int flags, const AVIOInterruptCB* interrupt) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    const int rc = avio_open2(pb, url.c_str(), flags, interrupt, &options);
    av_dict_free(&options);
    return rc;
}

// A file name for the directory `dir`, cut short so that `added` more
// characters still fit the directory's limit on the length of a name; the
// cut falls between characters.
std::string fitting_name(const std::string& dir, std::string name, std::size_t added) {
    long max = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    if (max <= 0) max = NAME_MAX;
    const std::size_t room = static_cast<std::size_t>(max) - 1 - added;
    if (name.size() > room) {
        name.resize(room);
        // Never half a UTF-8 character: the last one, unless ASCII, goes
        // whole.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
    }
    return name;
}

// A hidden name beside the target, ending in `suffix`.
std::string hidden_name(const std::string& target, std::string_view suffix) {
    const fs::path t(target);
    const std::string dir = t.parent_path().string();
    const std::string temp = "." + fitting_name(dir, t.filename().string(), suffix.size()) + std::string(suffix);
    return dir.empty() ? temp : (fs::path(dir) / temp).string();
}

// A hidden name beside the target, marked as the run's.
std::string temp_template(const std::string& target, const PartialFiles& claim) {
    const std::string name =
        fitting_name(claim.dir(), fs::path(target).filename().string(), PartialFiles::kSuffixLength);
    const std::string temp = claim.temp_template("." + name);
    return claim.dir() == "." ? temp : (fs::path(claim.dir()) / temp).string();
}

// Taken with flock, which the system lets go of when the process ends: a
// lock file left by a run that was killed holds nothing, and the next run
// takes it. A run removes its lock file while it still holds it; one that
// had opened the file just before takes its lock on a file no longer there,
// sees so and opens the new one. -1 where the file system has no locks.
int take_lock(const std::string& lock, const std::string& pattern) {
    for (;;) {
        // Readable by all, so that another user's run writing the same
        // sequence is told why it cannot.
        const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) cannot_write(pattern, errno);
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK)
                throw Failure("another run is writing the picture sequence " + display_name(pattern, true) +
                              " (or one whose files it can name): two at once would leave the frames of both\n"
                              "Wait until it has ended, or write another sequence. (Its lock is " +
                              display_name(lock) + ".)");
            if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) return -1;
            cannot_write(pattern, error);
        }
        struct stat held {};
        struct stat now {};
        if (fstat(fd, &held) == 0 && lstat(lock.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return fd;
        close(fd);
    }
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const AVOutputFormat* format, bool single_picture)
    : path_(path), url_(path), format_(format->name), own_files_(format->flags & AVFMT_NOFILE) {
    const mode_t mask = umask(0);
    umask(mask);
    new_file_mode_ = 0666 & ~mask;
    if (is_pipe(path)) {
        if (isatty(STDOUT_FILENO))
            throw UsageError(
                "refusing to write video to the terminal\nRedirect the output (> out.nut) or pipe it "
                "into another program.");
        url_ = "pipe:1";
        struct stat st {};
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && flags >= 0 &&
            !(flags & O_NONBLOCK) && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0)
            stdout_flags_ = flags;  // as in open_stream, and given back at the end
        return;
    }
    refuse_url(path, true);
    const std::string target = follow_links(path);
    if (is_stream(target)) {
        if (!own_files_) {
            streams_.push_back(open_stream(path, target));
            url_ = "pipe:" + std::to_string(streams_.back());
        }
        return;
    }
    if (!own_files_) {
        url_ = prepare(path).temp;
    } else if (single_picture) {
        prepare(path);
    } else {
        // The files of a sequence are made as the frames come; their
        // directory is checked now.
        const fs::path dir = fs::path(follow_links(frame_name(path, 1))).parent_path();
        std::error_code ec;
        if (!dir.empty() && !fs::is_directory(dir, ec))
            throw Failure("cannot write " + display_name(path, true) + ": no directory " + display_name(dir.string()));
        if (access(dir.empty() ? "." : dir.c_str(), W_OK) != 0 && errno != EACCES) cannot_write(path, errno);
        check_directory(path, dir.string());
        // The files of the pattern there are now are replaced at the end.
        for (int n : frame_numbers(path)) {
            const std::string file = frame_name(path, n);
            if (!is_stream(follow_links(file))) check_replaceable(file, follow_links(file));
        }
        // One run at a time writes a sequence (and those whose files it
        // can name): its frames take their names one after another, and
        // two runs would leave a mix of both.
        const SequenceKey key = sequence_key(path);
        std::error_code canonical_ec;
        const fs::path key_dir = fs::weakly_canonical(key.dir.empty() ? "." : key.dir, canonical_ec);
        lock_path_ =
            hidden_name(((canonical_ec ? fs::path(key.dir) : key_dir) / key.part).string(), kSequenceLockSuffix);
        lock_fd_ = take_lock(lock_path_, path);
    }
}

OutputFile::~OutputFile() {
    for (const Pending& p : pending_) {
        if (!committed_) unlink(p.temp.c_str());
        drop_temporary_file(p.temp);
    }
    if (lock_fd_ >= 0) {
        unlink(lock_path_.c_str());  // while it is held, see take_lock
        close(lock_fd_);
    }
    for (int fd : streams_) close(fd);
    if (stdout_flags_ >= 0) fcntl(STDOUT_FILENO, F_SETFL, stdout_flags_);
}

OutputFile::Pending& OutputFile::prepare(const std::string& name) {
    const std::string target = fs::path(follow_links(name)).lexically_normal().string();
    for (Pending& p : pending_)
        if (p.target == target) return p;
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw Failure("cannot write " + display_name(name, true) + ": it is a directory");
    // Renaming would replace a file the user may not write; writing it in
    // place would fail, and so does this.
    if (exists && access(target.c_str(), W_OK) != 0) cannot_write(name, errno);
    check_replaceable(name, target);
    const fs::path t(target);
    const long max = pathconf(t.has_parent_path() ? t.parent_path().c_str() : ".", _PC_NAME_MAX);
    if (t.filename().string().size() > static_cast<std::size_t>(max > 0 ? max : NAME_MAX))
        cannot_write(name, ENAMETOOLONG);
    std::string temp = temp_template(target, claim(t.has_parent_path() ? t.parent_path().string() : "."));
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) cannot_write(name, errno);
    add_temporary_file(temp);
    if (exists) {
        // As the file it replaces: its owner where that is permitted (the
        // group alone, else), then its mode, which a change of owner may
        // have cleared bits of.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Neither is permitted: the file is the user's, as any they make.
        }
        fchmod(fd, st.st_mode & 07777);
    } else {
        // mkstemp makes the file private; a new file gets what any new file
        // of the user gets.
        fchmod(fd, new_file_mode_);
    }
    close(fd);
    pending_.push_back({target, temp});
    return pending_.back();
}

const PartialFiles& OutputFile::claim(const std::string& dir) {
    for (const std::unique_ptr<PartialFiles>& c : claims_)
        if (c->dir() == dir) return *c;
    claims_.push_back(std::make_unique<PartialFiles>(dir, path_));
    return *claims_.back();
}

int OutputFile::attach(AVFormatContext* mux) {
    av_opt_set(mux, "protocol_whitelist", kProtocols, 0);
    mux->opaque = this;
    mux->io_open = &OutputFile::open_callback;
    mux->io_close2 = &OutputFile::close_callback;
    if (own_files_) return 0;
    const std::string url = url_.starts_with("pipe:") ? url_ : "file:" + url_;
    return open_avio(&mux->pb, url, AVIO_FLAG_WRITE, &mux->interrupt_callback);
}

int OutputFile::open_callback(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**) {
    return static_cast<OutputFile*>(s->opaque)->open_for_muxer(s, pb, url, flags);
}

int OutputFile::close_callback(AVFormatContext* s, AVIOContext* pb) {
    return static_cast<OutputFile*>(s->opaque)->close_for_muxer(pb);
}

int OutputFile::open_for_muxer(AVFormatContext* s, AVIOContext** pb, const std::string& url, int flags) {
    try {
        std::string where;
        if (flags & AVIO_FLAG_READ) {
            // A format that reads back what it wrote reads it where it is.
            const std::string name = url.starts_with("file:") ? url.substr(5) : url;
            for (const Pending& p : pending_)
                if (p.temp == name || p.target == fs::path(follow_links(name)).lexically_normal().string())
                    where = "file:" + p.temp;
            if (where.empty()) return AVERROR(EPERM);
        } else {
            refuse_url(url, true);
            // Only a picture sequence opens its files itself, and only the
            // output's own: another file would go unchecked.
            if (!own_files_ || (url != path_ && !is_frame_of(path_, url)))
                throw Failure("cannot write " + display_name(path_, true) + ": the " + format_ +
                              " format opens a file of its own, " + display_name(url, true) +
                              ", and fxhost writes the output's own files only");
            const std::string target = follow_links(url);
            if (is_stream(target)) {
                streams_.push_back(open_stream(url, target));
                where = "pipe:" + std::to_string(streams_.back());
            } else {
                where = "file:" + prepare(url).temp;
            }
        }
        const int rc = open_avio(pb, where, flags, &s->interrupt_callback);
        if (rc < 0) throw Failure("cannot write " + display_name(url, true) + ": " + error_text(rc));
        open_.emplace_back(*pb, url);
        return rc;
    } catch (...) {
        if (!error_) error_ = std::current_exception();
        return AVERROR(EIO);
    }
}

int OutputFile::close_for_muxer(AVIOContext* pb) {
    std::string name = path_;
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->first != pb) continue;
        name = it->second;
        open_.erase(it);
        break;
    }
    // A full disk shows when the last bytes are written out, and closing
    // does not say so: the context's own error does.
    avio_flush(pb);
    int rc = pb->error;
    const int close_rc = avio_close(pb);
    if (rc >= 0) rc = close_rc;
    if (rc < 0 && !error_) {
        try {
            throw Failure("cannot write " + display_name(name, true) + ": " + error_text(rc));
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    return rc;
}

void OutputFile::check() const {
    if (stop_requested()) throw Interrupted();
    if (error_) std::rethrow_exception(error_);
}

void OutputFile::commit() {
    check();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (std::rename(pending_[i].temp.c_str(), pending_[i].target.c_str()) == 0) {
            drop_temporary_file(pending_[i].temp);
            continue;
        }
        const int error = errno;
        std::string message = "cannot write " + display_name(pending_[i].target, true) + ": " + std::strerror(error);
        if (i > 0)
            message += "\nThe " + std::to_string(i) + " files before it of " + display_name(path_, true) +
                       " were written; the other " + std::to_string(pending_.size() - i) + " were not.";
        // Those in place are the user's now; the destructor removes the rest.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
        throw Failure(message);
    }
    committed_ = true;
}

}  // namespace planefx::media
