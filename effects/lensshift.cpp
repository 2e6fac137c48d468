// lensshift: displacement by a grey height map, into separate planes.
#include "lensshift.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "effect.h"
#include "lensshift/bands.h"
#include "module.h"

namespace planefx::host {
namespace {

constexpr Param kParams[] = {
    file_param("map", true, true,
               "height map: a picture read as grey levels and tiled over the input (a video gives one per frame)",
               "mapPlane, mapWidth, mapPitch, mapHeight"),
    float_param("displace-x", -32767, 32767, "0.25",
                "each pixel takes its colour this many pixels to its left per grey level the map lies above its mean",
                PLANEFX_FIELD(RefractParams, displaceX)),
    float_param("displace-y", -32767, 32767, "0.25", "the same, upwards", PLANEFX_FIELD(RefractParams, displaceY)),
    flag_param("wrap", "source positions outside the picture wrap around", PLANEFX_FIELD(RefractParams, wrap)),
    int_param("smooth", 0, 255, "0", "smoothing passes over the result, evening out pixels that stand out",
              PLANEFX_FIELD(RefractParams, smoothPasses)),
    fill_param(),
};
constexpr std::size_t kMap = param_index(kParams, "map");
constexpr std::size_t kFill = param_index(kParams, "fill");

// A frame runs in bands on the module's code linked in (lensshift/bands.h),
// when the module is fxhost's own: each band displaces its rows, and the
// smoothing passes follow once all are done.
class LensshiftRunner : public Runner {
public:
    LensshiftRunner(const Effect& e, const Module& m, const std::vector<Value>& values)
        : entry_(m.entry<iRefract0_fn>(e.entry)), own_(m.own()), fill_(values[kFill]) {
        fill_block(e, values, &base_);
    }

    void prepare(Frame& f) override { make_destination(f); }

    void process(Frame& f) override {
        start_destination(f, fill_);
        RefractParams b = block(f);
        entry_(&b);
    }

    bool in_bands() const override { return own_; }

    void process_rows(Frame& f, int first, int count) override {
        start_destination_rows(f, fill_, first, count);
        const RefractParams b = block(f);
        if (!lensshift::has_work(b)) return;
        // Rows of a picture the reader admits fit 16 bits.
        lensshift::displace_rows(b, mean(f, b), static_cast<std::int16_t>(first),
                                 static_cast<std::int16_t>(first + count), isa_);
    }

    void finish_bands(Frame& f) override { lensshift::smooth(block(f), isa_); }

private:
    RefractParams block(Frame& f) const {
        const Picture& map = *f.inputs[kMap];
        RefractParams b = base_;
        point_at_frame(b, f);
        // Rows packed: the mean counts the bytes between rows too.
        const BlockGeometry m = block_geometry(map);
        b.mapPlane = map.plane(0);
        b.mapWidth = m.width;
        b.mapPitch = m.pitch;
        b.mapHeight = m.height;
        return b;
    }

    // The map's mean, which every band of a frame needs, computed once for
    // each map picture: a still map serves the whole run, a moving one
    // each frame (a few frames in flight). The maps are held weakly, so a
    // map let go of is never mistaken for a new one at its address.
    float mean(const Frame& f, const RefractParams& b) {
        const std::shared_ptr<const Picture>& map = f.inputs[kMap];
        std::lock_guard lock(mutex_);
        for (const Known& k : known_)
            if (!k.map.owner_before(map) && !map.owner_before(k.map) && !k.map.expired()) return k.mean;
        Known& slot = known_[next_++ % std::size(known_)];
        slot = {map, lensshift::map_mean(b, isa_)};
        return slot.mean;
    }

    struct Known {
        std::weak_ptr<const Picture> map;
        float mean = 0;
    };

    iRefract0_fn entry_;
    const bool own_;
    const planefx::Isa isa_ = planefx::best_isa();
    Value fill_;
    RefractParams base_{};
    std::mutex mutex_;
    Known known_[8];
    std::size_t next_ = 0;
};

}  // namespace

extern const Effect lensshift_effect;
const Effect lensshift_effect{
    .name = "lensshift",
    .entry = "iRefract0",
    .summary = "refraction by a grey height map",
    .description =
        "Moves every pixel by an amount proportional to how far the height map at that pixel lies above or "
        "below the map's mean grey level, and samples the picture there. The map is tiled over the picture "
        "from its top left corner. Pixels whose source falls outside the picture keep the destination's "
        "starting contents: the source picture, or --fill.",
    .params = kParams,
    .banded = true,
    .make = &make_runner<LensshiftRunner, lensshift_effect>,
};

}  // namespace planefx::host
