// One run of an effect over an input: decode, process on a pool of
// threads, encode in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect.h"
#include "media/writer.h"

namespace planefx::host {

struct RunOptions {
    std::string input;             // a file, a pattern, or "-"
    media::OutputSettings output;  // output.path: a file, a pattern, or "-"
    int jobs = 0;                  // frames processed at once; 0: one per core
    bool quiet = false;            // no progress bar
    bool verbose = false;          // FFmpeg's own messages on stderr
    std::string modules;           // --modules, empty: the default directory
    // Damaged or truncated input: a warning for each damage, not a failure.
    bool keep_going_past_damage = false;
    // Inputs that name further files to read (ffconcat lists, HLS
    // playlists): read, each file they name checked as an input; else
    // refused.
    bool allow_lists = false;
    // A picture sequence with numbers missing: its files in number order,
    // not a failure.
    bool allow_gaps = false;
    // --frames FIRST:END: the frames by index FIRST to END - 1 are processed
    // and written, the others read past (those before FIRST) or not read
    // at all; END may lie past the input's end. frames_given: the option as
    // written, for messages; empty when it was not given.
    std::int64_t first_frame = 0;
    std::optional<std::int64_t> end_frame;
    std::string frames_given;
};

// Parses --frames' FIRST:END (either may be left out: from the first frame,
// to the last) into the options; throws UsageError for anything else.
void parse_frames(const std::string& text, RunOptions& options);

// Runs the effect with its parsed parameter values (in table order).
// Throws UsageError or Failure; the output exists only when it returns.
void run_effect(const Effect& effect, const std::vector<Value>& values, const RunOptions& options);

}  // namespace planefx::host
