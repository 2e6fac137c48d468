// planefx_ringunwrap: the polar-to-Cartesian unwrap as a frei0r filter.
#include "ringunwrap.h"

#include "plugin.h"
#include "rgba.h"

namespace planefx::frei0r {

namespace {

const host::Effect& effect() { return *host::find_effect("ringunwrap"); }

class Ringunwrap : public Instance {
public:
    using Instance::Instance;

private:
    void process(const Inputs& in, std::uint32_t* out) override {
        split_rgb(in.first, width(), height(), frame_.source);
        host::start_destination(frame_, value("fill"));
        Polar2CartesianParams b{};
        host::fill_block(effect(), values(), &b);
        b.srcRed = frame_.source.r();
        b.srcGreen = frame_.source.g();
        b.srcBlue = frame_.source.b();
        b.dstRed = frame_.destination.r();
        b.dstGreen = frame_.destination.g();
        b.dstBlue = frame_.destination.b();
        b.pitch = static_cast<std::int16_t>(frame_.source.pitch());
        b.width = static_cast<std::int16_t>(width());
        b.height = static_cast<std::int16_t>(height());
        iPolar2Cartesian0(&b);
        join(frame_.destination, in.first, out);
    }
    host::Frame frame_;
};

}  // namespace

const Plugin& plugin() {
    static const Plugin p{
        .name = "planefx_ringunwrap",
        .type = F0R_PLUGIN_TYPE_FILTER,
        .explanation = frei0r_text(effect().params, effect().description),
        .declaration = declare(effect().params),
        .make = &make_instance<Ringunwrap>,
    };
    return p;
}

}  // namespace planefx::frei0r
