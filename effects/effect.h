// The effects as the host sees them: each its module's entry, its table of
// parameters (param.h) and a runner that fills the block for each frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/picture.h"
#include "param.h"

namespace planefx::host {

// The host's pictures are the media library's.
using media::Picture;

// Widths, heights and pitches travel in the blocks as signed 16-bit values.
// Every picture the host hands a module fits: the reader refuses a picture
// wider or taller than kMaxExtent, and the host's pitches stay within it.
struct BlockGeometry {
    std::int16_t width, height, pitch;
};
inline BlockGeometry block_geometry(const Picture& p) {
    return {static_cast<std::int16_t>(p.width()), static_cast<std::int16_t>(p.height()),
            static_cast<std::int16_t>(p.pitch())};
}

// One frame on its way through an effect.
struct Frame {
    std::int64_t index = 0;  // position in the input, from 0
    // The index of the run's first frame: 0, or fxhost's --frames FIRST.
    std::int64_t first_index = 0;
    std::int64_t pts = 0;  // timestamp and duration (0: unknown), in the input's time base
    std::int64_t duration = 0;
    Picture source;       // the decoded frame; in-place effects change it
    Picture destination;  // effects with separate destination planes write here
    // The frame's picture of each File parameter, in table order (null for
    // one not given). Stills are shared by all frames.
    std::vector<std::shared_ptr<const Picture>> inputs;
    bool result_in_destination = false;
    const Picture& result() const { return result_in_destination ? destination : source; }
};

// One run of an effect: the block filled from the parameters, the entry
// function, and what the effect needs to process a frame.
class Runner {
public:
    virtual ~Runner() = default;
    // On the main thread, in frame order, before process(): checks that the
    // frame's inputs fit together (throws UsageError) and prepares them.
    virtual void prepare(Frame&) {}
    // Fills a block for the frame and calls the module; on a worker thread.
    virtual void process(Frame&) = 0;
    // Of an effect marked `banded`: fills a block for rows first to
    // first + count - 1 of the frame alone and calls the module; the bands
    // of a frame give together the bytes that process() gives. On worker
    // threads, several bands of one frame at once.
    virtual void process_rows(Frame&, int first, int count);
    // Of an effect that keeps state (Effect::in_order), asked on its thread
    // after each process() until it says yes: whether the frames still to
    // come no longer depend on one another. From then on process() runs on
    // worker threads, several frames at once and in any order, and must
    // give each frame the bytes it would give frame after frame.
    virtual bool frames_independent(Frame&) { return false; }
    // Once the last frame is written and the output complete: what the run
    // leaves besides the output (formulatint's --engine-state). A run that
    // fails or is stopped never gets here.
    virtual void finish() {}
};

class Module;

struct Effect {
    const char* name;         // subcommand and module file (name.so)
    const char* entry;        // the exported entry function
    const char* summary;      // one line for `fxhost list`
    const char* description;  // the paragraph of --help
    std::span<const Param> params;
    // The module keeps state from frame to frame: frames run in order on
    // one thread, until the runner says they no longer depend on one
    // another (Runner::frames_independent).
    bool in_order = false;
    // A call of the module on a band of rows gives exactly those rows of a
    // call on the whole picture: it reads and writes nothing outside them,
    // and no result depends on the row's place in the picture. A frame may
    // then be split into bands that run at once (Runner::process_rows).
    bool banded = false;
    std::unique_ptr<Runner> (*make)(const Module& module, const std::vector<Value>& values);
};

// Effect::make for a Runner whose constructor takes (effect, module, values).
template <class R, const Effect& E>
std::unique_ptr<Runner> make_runner(const Module& module, const std::vector<Value>& values) {
    return std::make_unique<R>(E, module, values);
}

// All effects, in the order of `fxhost list`.
const std::vector<const Effect*>& effects();
const Effect* find_effect(const std::string& name);

// Fills the fields of a block that the table's parameters fill.
void fill_block(const Effect& effect, const std::vector<Value>& values, void* block);

// --fill of the effects that write into separate destination planes.
constexpr Param fill_param() {
    return colour_param("fill", nullptr,
                        "starting colour of the destination, kept where the source falls outside; without it the "
                        "destination starts as a copy of the input",
                        Field{"dstRed, dstGreen, dstBlue", nullptr});
}
// Their destination planes start as a copy of the source, or as the --fill
// colour when one is given, so pixels the effect skips are defined.
void start_destination(Frame& frame, const Value& fill);
// Points the block of such an effect (srcRed ... dstBlue, width, pitch,
// height) at the frame's source and destination planes.
template <class Block>
void point_at_frame(Block& b, Frame& f) {
    b.srcRed = f.source.r();
    b.srcGreen = f.source.g();
    b.srcBlue = f.source.b();
    b.dstRed = f.destination.r();
    b.dstGreen = f.destination.g();
    b.dstBlue = f.destination.b();
    const BlockGeometry g = block_geometry(f.source);
    b.width = g.width;
    b.pitch = g.pitch;
    b.height = g.height;
}

}  // namespace planefx::host
