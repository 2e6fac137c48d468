// planefx_mattemix and planefx_mattemix_matte: alpha composition as frei0r
// mixers. Input 1 is the background and input 2 the foreground; the matte is
// input 2's alpha or one opacity for every pixel (mixer2), or input 3 read
// as grey levels the way fxhost reads --alpha (mixer3, built with
// PLANEFX_MATTE_FROM_INPUT3).
#include "mattemix.h"

#include "grey.h"
#include "plugin.h"
#include "rgba.h"

namespace planefx::frei0r {

namespace {

const host::Effect& effect() { return *host::find_effect("mattemix"); }

#if PLANEFX_MATTE_FROM_INPUT3
constexpr bool kMatteFromInput3 = true;
#else
constexpr bool kMatteFromInput3 = false;
#endif

class Mattemix : public Instance {
public:
    using Instance::Instance;

private:
    void process(const Inputs& in, std::uint32_t* out) override {
        split_rgb(in.first, width(), height(), back_);
        split_rgb(in.second, width(), height(), fore_);
        if (kMatteFromInput3) {
            grey_.convert(in.third, width(), height(), matte_);
        } else if (extra("alpha").number >= 0.5) {
            split_alpha(in.second, width(), height(), matte_);
        } else {
            const auto opacity = static_cast<std::uint8_t>(value("opacity").integer);
            if (matte_.empty() || matte_.width() != width() || matte_.height() != height() || matte_.pitch() != width())
                matte_ = host::Picture::grey(width(), height(), width());
            matte_.fill(host::Colour{opacity, 0, 0});
        }
        AlphaComposeParams b{};
        host::fill_block(effect(), values(), &b);
        b.backRedPlane = back_.r();
        b.backGreenPlane = back_.g();
        b.backBluePlane = back_.b();
        b.foreRedPlane = fore_.r();
        b.foreGreenPlane = fore_.g();
        b.foreBluePlane = fore_.b();
        b.alphaPlane = matte_.plane(0);
        b.alphaHeight = static_cast<std::int16_t>(matte_.height());
        b.alphaWidth = static_cast<std::int16_t>(matte_.width());
        b.width = static_cast<std::int16_t>(width());
        b.height = static_cast<std::int16_t>(height());
        // Each group of planes walks its rows top down: nothing before a
        // row, one pitch after it.
        b.backPreStep = 0;
        b.backPostStep = static_cast<std::int16_t>(back_.pitch());
        b.forePreStep = 0;
        b.forePostStep = static_cast<std::int16_t>(fore_.pitch());
        b.alphaPreStep = 0;
        b.alphaPostStep = static_cast<std::int16_t>(matte_.pitch());
        iAlphaCompose0(&b);
        join(back_, in.first, out);
    }
    host::Picture back_, fore_, matte_;
    GreyConverter grey_;
};

}  // namespace

const Plugin& plugin() {
    static const Plugin p = kMatteFromInput3
        ? Plugin{
              .name = "planefx_mattemix_matte",
              .type = F0R_PLUGIN_TYPE_MIXER3,
              .explanation = frei0r_text(effect().params, effect().description) +
                             " Input 1 is the background, input 2 the foreground, input 3 the matte.",
              .declaration = declare(effect().params, {"foreground", "alpha", "opacity"}),
              .make = &make_instance<Mattemix>,
          }
        : Plugin{
              .name = "planefx_mattemix",
              .type = F0R_PLUGIN_TYPE_MIXER2,
              .explanation = frei0r_text(effect().params, effect().description) +
                             " Input 1 is the background, input 2 the foreground; the matte is input 2's alpha "
                             "(alpha on) or opacity everywhere.",
              .declaration = declare(effect().params, {"foreground"},
                                     {{"alpha", own_flag("alpha", "the matte is input 2's alpha channel; off: every "
                                                                  "pixel has alpha opacity")}}),
              .make = &make_instance<Mattemix>,
          };
    return p;
}

}  // namespace planefx::frei0r
