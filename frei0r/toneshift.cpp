// planefx_toneshift: hue, saturation and lightness shifts as a frei0r filter.
#include "toneshift.h"

#include "plugin.h"
#include "rgba.h"

namespace planefx::frei0r {

namespace {

const host::Effect& effect() { return *host::find_effect("toneshift"); }

class Toneshift : public Instance {
public:
    using Instance::Instance;

private:
    void process(const Inputs& in, std::uint32_t* out) override {
        split_rgb(in.first, width(), height(), picture_);
        HslParams b{};
        host::fill_block(effect(), values(), &b);
        b.redPlane = picture_.r();
        b.greenPlane = picture_.g();
        b.bluePlane = picture_.b();
        b.redPlaneEnd = picture_.r() + picture_.plane_bytes();
        iHSL0(&b);
        join(picture_, in.first, out);
    }
    host::Picture picture_;
};

}  // namespace

const Plugin& plugin() {
    static const Plugin p{
        .name = "planefx_toneshift",
        .type = F0R_PLUGIN_TYPE_FILTER,
        .explanation = frei0r_text(effect().params, effect().description),
        .declaration = declare(effect().params),
        .make = &make_instance<Toneshift>,
    };
    return p;
}

}  // namespace planefx::frei0r
