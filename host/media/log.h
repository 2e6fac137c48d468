// FFmpeg's own messages: shown on stderr when asked for, and otherwise
// kept only as far as they explain an error, for the library's messages.
#pragma once

#include <string>

namespace planefx::media {

// Sends FFmpeg's messages up to its informational ones to stderr (verbose),
// or none of them (the default).
void set_verbose(bool verbose);

// For the reader and the writer: forgets the error FFmpeg logged last, at
// the start of a file's work (and takes over FFmpeg's messages the first
// time, so nothing reaches stderr unasked).
void forget_logged_error();
// FFmpeg's text for an error code, with what it logged last if that adds
// anything: "Invalid data found when processing input (png: chunk too big)".
std::string error_text(int rc);

}  // namespace planefx::media
