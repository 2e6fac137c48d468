// File names as the user gives them: "-" for the standard streams, a
// pattern such as out%04d.png for a numbered picture sequence.
#pragma once

#include <string>

namespace planefx::media {

// "-": standard input, or standard output for an output.
bool is_pipe(const std::string& path);
// A name with a '%' names the pictures of a sequence, not one file.
bool is_pattern(const std::string& path);

// The file name as the user wrote it, quoted for messages; "-" is
// "standard input", or "standard output" for an output.
std::string display_name(const std::string& path, bool output = false);

}  // namespace planefx::media
