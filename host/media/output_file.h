// Where the muxer writes an output, so that a run that fails or is stopped
// leaves no half-written file. Part of the writer, not of the library's
// interface.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

namespace planefx::media {

class OutputFile {
public:
    // Checks that the output can be written before any work is done. A file
    // (a single picture among them) is written under a temporary name
    // beside the target; standard output, devices and named pipes are
    // written as they are; the files of a picture sequence are written by
    // the muxer itself, each under a temporary name first.
    OutputFile(const std::string& path, const AVOutputFormat* format, bool single_picture);
    // Removes the temporary file unless commit() has succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // What the muxer opens: the temporary file, "pipe:1", or the name itself.
    const std::string& url() const { return url_; }
    // The complete file takes the target's name.
    void commit();

private:
    std::string path_, url_, temp_;
    bool committed_ = false;
};

}  // namespace planefx::media
