// planefx_formulatint: per-pixel colour expressions as a frei0r filter. Each
// instance has an expression engine of its own, so two filters in one
// pipeline, or one in each of two tracks, keep their variables apart; and
// each counts the frames it has processed, since a host's `time` is no frame
// number (FFmpeg passes milliseconds). A frame runs on its instance's
// variables as left by the frame before: hosts that run one instance's
// frames out of order (MLT's real_time=-N) change the result.
#include "effects/formulatint_block.h"
#include "engine.h"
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
        split_rgb(in.first, width(), height(), picture_);
        const MathColorParams b = host::formulatint_block(values(), picture_, frames_++);
        formulatint::math_color(*engine_, b);
        join(picture_, in.first, out);
    }

    std::unique_ptr<formulatint::Engine> engine_;  // a fresh engine: as a freshly loaded module
    std::int64_t frames_ = 0;                      // processed by this instance
    media::Picture picture_;
};

std::unique_ptr<Instance> make(const Plugin& plugin, int width, int height) {
    return std::make_unique<Formulatint>(plugin, width, height);
}

}  // namespace

const Plugin& plugin() {
    // No module: each instance runs an engine of its own.
    static const Plugin p = [] {
        Plugin q = effect_plugin("planefx_formulatint", F0R_PLUGIN_TYPE_FILTER, "formulatint", nullptr);
        q.make = &make;
        return q;
    }();
    return p;
}

}  // namespace planefx::frei0r
