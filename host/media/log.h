// FFmpeg's own messages: shown on stderr when asked for, and otherwise
// kept only as far as they explain an error, for the library's messages.
#pragma once

#include <string>

namespace planefx::media {

// Sends FFmpeg's messages up to its informational ones to stderr (verbose),
// or none of them (the default).
void set_verbose(bool verbose);

// For code that runs inside another program (a frei0r plug-in): FFmpeg's
// messages stay that program's, and the library does not take them over,
// which would also leave FFmpeg calling into a plug-in after it is unloaded.
// Error texts then tell FFmpeg's error code only. Before the first read.
void leave_messages_to_host();

// For the reader and the writer: forgets the error FFmpeg logged last, at
// the start of a file's work (and takes over FFmpeg's messages the first
// time, so nothing reaches stderr unasked).
void forget_logged_error();
// FFmpeg's text for an error code, with what it logged last if that adds
// anything: "Invalid data found when processing input (png: chunk too big)".
std::string error_text(int rc);

}  // namespace planefx::media
