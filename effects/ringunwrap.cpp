// ringunwrap: polar unwrap about the centre, into separate planes.
#include "ringunwrap.h"

#include <cstdint>

#include "effect.h"
#include "module.h"
#include "ringunwrap/bands.h"

namespace planefx::host {
namespace {

constexpr Param kParams[] = {
    float_param("zoom", -1000, 1000, "1", "divides the distance each row stands for (0 counts as 1)",
                PLANEFX_FIELD(Polar2CartesianParams, zoom)),
    float_param("radius-offset", -32767, 32767, "0", "rows added to the distance before sampling",
                PLANEFX_FIELD(Polar2CartesianParams, radiusOffset)),
    float_param("angle-offset", -32767, 32767, "0",
                "columns added to the angle before sampling (width - 1 columns = one turn)",
                PLANEFX_FIELD(Polar2CartesianParams, angleOffset)),
    flag_param("wrap", "source positions outside the picture wrap around", PLANEFX_FIELD(Polar2CartesianParams, wrap)),
    fill_param(),
};
constexpr std::size_t kFill = param_index(kParams, "fill");

// A frame runs in bands on the module's code linked in (ringunwrap/bands.h),
// when the module is fxhost's own.
class RingunwrapRunner : public Runner {
public:
    RingunwrapRunner(const Effect& e, const Module& m, const std::vector<Value>& values)
        : entry_(m.entry<iPolar2Cartesian0_fn>(e.entry)), own_(m.own()), fill_(values[kFill]) {
        fill_block(e, values, &base_);
    }

    void prepare(Frame& f) override { make_destination(f); }

    void process(Frame& f) override {
        start_destination(f, fill_);
        Polar2CartesianParams b = base_;
        point_at_frame(b, f);
        entry_(&b);
    }

    bool in_bands() const override { return own_; }

    // Destination rows first to first + count - 1 hold the result rows
    // turned by half a turn: height - first - count to height - first - 1.
    void process_rows(Frame& f, int first, int count) override {
        start_destination_rows(f, fill_, first, count);
        Polar2CartesianParams b = base_;
        point_at_frame(b, f);
        // Rows of a picture the reader admits fit 16 bits.
        const int h = f.source.height();
        ringunwrap::unwrap_rows(b, static_cast<std::int16_t>(h - first - count), static_cast<std::int16_t>(h - first),
                                isa_);
    }

private:
    iPolar2Cartesian0_fn entry_;
    const bool own_;
    const planefx::Isa isa_ = planefx::best_isa();
    Value fill_;
    Polar2CartesianParams base_{};
};

}  // namespace

extern const Effect ringunwrap_effect;
const Effect ringunwrap_effect{
    .name = "ringunwrap",
    .entry = "iPolar2Cartesian0",
    .summary = "polar-to-Cartesian unwrap about the centre",
    .description =
        "Unrolls the picture around its centre: each column of the result is an angle (width - 1 columns "
        "make a full turn), each row a distance from the centre (0.8 pixels per row at zoom 1). The result "
        "is stored turned by half a turn, so the centre ends up along the bottom. Pixels whose source falls "
        "outside the picture keep the destination's starting contents: the source picture, or --fill.",
    .params = kParams,
    .banded = true,
    .make = &make_runner<RingunwrapRunner, ringunwrap_effect>,
};

}  // namespace planefx::host
