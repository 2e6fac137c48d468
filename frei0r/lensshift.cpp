// planefx_lensshift_mix: refraction by a height map as a frei0r mixer, input
// 2 being the map, read as grey levels the way fxhost reads --map.
#include "lensshift.h"

#include "grey.h"
#include "plugin.h"
#include "rgba.h"

namespace planefx::frei0r {

namespace {

const host::Effect& effect() { return *host::find_effect("lensshift"); }

class Lensshift : public Instance {
public:
    using Instance::Instance;

private:
    void process(const Inputs& in, std::uint32_t* out) override {
        split_rgb(in.first, width(), height(), frame_.source);
        grey_.convert(in.second, width(), height(), map_);
        host::start_destination(frame_, value("fill"));
        RefractParams b{};
        host::fill_block(effect(), values(), &b);
        b.dstRed = frame_.destination.r();
        b.dstGreen = frame_.destination.g();
        b.dstBlue = frame_.destination.b();
        b.srcRed = frame_.source.r();
        b.srcGreen = frame_.source.g();
        b.srcBlue = frame_.source.b();
        b.width = static_cast<std::int16_t>(width());
        b.pitch = static_cast<std::int16_t>(frame_.source.pitch());
        b.height = static_cast<std::int16_t>(height());
        // Rows packed: the mean counts the bytes between rows too.
        b.mapPlane = map_.plane(0);
        b.mapWidth = static_cast<std::int16_t>(map_.width());
        b.mapPitch = static_cast<std::int16_t>(map_.pitch());
        b.mapHeight = static_cast<std::int16_t>(map_.height());
        iRefract0(&b);
        join(frame_.destination, in.first, out);
    }
    host::Frame frame_;
    host::Picture map_;
    GreyConverter grey_;
};

}  // namespace

const Plugin& plugin() {
    static const Plugin p{
        .name = "planefx_lensshift_mix",
        .type = F0R_PLUGIN_TYPE_MIXER2,
        .explanation = frei0r_text(effect().params, effect().description) + " Input 1 is the picture, input 2 the height map.",
        .declaration = declare(effect().params, {"map"}),
        .make = &make_instance<Lensshift>,
    };
    return p;
}

}  // namespace planefx::frei0r
