// planefx_formulatint: per-pixel colour expressions as a frei0r filter. Each
// instance has an expression engine of its own, so two filters in one
// pipeline, or one in each of two tracks, keep their variables apart; and
// each counts the frames it has processed, since a host's `time` is no frame
// number (FFmpeg passes milliseconds). Where the host tells its frame rate
// (frames_per_1000_hours, which MLT fills from the text 1000:00:00.000),
// `frame` is the host's position instead: MLT's time is the position in
// seconds, and a zone, a seek or frames run on several threads then give
// each frame the `frame` of a whole render. A frame runs on its instance's
// variables as left by the frame before: texts that keep variables from
// frame to frame still depend on the order of the calls, and hosts that run
// one instance's frames out of order (MLT's real_time=-N) change their
// result.
//
// Texts with faults are not run. A host cannot be told that a value is
// wrong, and whoever runs the filter rarely sees its standard error: a
// faulty text run as it stands would give a plausible wrong picture with no
// word, which is what fxhost refuses. Nor does the filter go on with the
// texts it ran before: the result would then depend on what was set
// earlier (a preview in an editor would differ from the render of the same
// project). So while the texts are faulty, frames pass unchanged, and the
// faults are named once on standard error in fxhost's words. The three
// texts share the engine's table of names, so they are judged together, on
// the instance's own engine as it stands, whenever one of them changes.
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "effects/formulatint_block.h"
#include "effects/formulatint_check.h"
#include "engine.h"
#include "media/errors.h"
#include "plugin.h"
#include "rgba.h"

namespace planefx::frei0r {

namespace {

class Formulatint : public Instance {
public:
    Formulatint(const Plugin& plugin, int width, int height)
        : Instance(plugin, width, height), engine_(std::make_unique<formulatint::Engine>()) {}

private:
    void process(const Inputs& in, std::uint32_t* out) override {
        // Frames that pass unchanged count too: `frame` stays the number of
        // the frame in the host's stream.
        const std::int64_t count = frames_++;
        const std::int64_t index = position(in.time).value_or(count);
        check_texts();
        split_rgb(in.first, width(), height(), picture_);
        const MathColorParams b = host::formulatint_block(values(), picture_, index);
        formulatint::math_color(*engine_, b);
        join(picture_, in.first, out);
    }

    // The frame's position from the host's time in seconds, where the host
    // told its rate. The rate comes as the whole number of frames in 1000
    // hours (MLT drops the fraction): the position is off by at most
    // position / (rate * 3600000), under a half for any position below
    // 43 million frames at 24 per second, which is 20 days.
    std::optional<std::int64_t> position(double time) const {
        const double per_1000_hours = own(kFramesPer1000Hours).number;
        if (!(per_1000_hours > 0)) return std::nullopt;
        const double frames = std::floor(time * (per_1000_hours / kSecondsOf1000Hours) + 0.5);
        // A time beyond any position is no position (converting it would be
        // undefined).
        if (!(std::fabs(frames) < 0x1p62)) return std::nullopt;
        return static_cast<std::int64_t>(frames);
    }

    // Throws, so that the frame passes unchanged (Instance::update, which
    // names the faults once), while the texts are faulty.
    void check_texts() {
        std::array<std::string, 3> texts;
        const char* const rows[] = {"red", "green", "blue"};
        for (std::size_t i = 0; i < texts.size(); ++i)
            texts[i] = values()[host::row_index(plugin().effect->params, rows[i])].text;
        if (texts != checked_) {
            const std::vector<host::FormulatintFault> faults = host::formulatint_faults(*engine_, values(), name_of);
            faults_ = faults.empty() ? "" : host::formulatint_faults_message(faults, false, "Correct the text.");
            checked_ = std::move(texts);
        }
        if (!faults_.empty()) throw Failure(faults_);
    }

    // A parameter's name, as the host's user gives it.
    static std::string name_of(const host::Param& row) { return host::identifier(row.name); }

    std::unique_ptr<formulatint::Engine> engine_;  // a fresh engine: as a freshly loaded module
    std::int64_t frames_ = 0;                      // processed by this instance
    media::Picture picture_;
    // The texts last judged, and the message of their faults (empty: none).
    // Until the texts change, the judgement holds: a faulty line's tokens
    // stay the same, the table of names only fills, and only the texts
    // assign the variables.
    std::optional<std::array<std::string, 3>> checked_;
    std::string faults_;
};

std::unique_ptr<Instance> make(const Plugin& plugin, int width, int height) {
    return std::make_unique<Formulatint>(plugin, width, height);
}

}  // namespace

const Plugin& plugin() {
    // No module: each instance runs an engine of its own.
    static const Plugin p = [] {
        Plugin q = effect_plugin("planefx_formulatint", std::nullopt);
        q.make = &make;
        return q;
    }();
    return p;
}

}  // namespace planefx::frei0r
