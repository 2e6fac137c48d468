// planefx_mattemix and planefx_mattemix_matte: alpha composition as frei0r
// mixers. Input 1 is the background and input 2 the foreground; the matte is
// input 2's alpha or one opacity for every pixel (mixer2), or input 3 read
// as grey levels the way fxhost reads --alpha (mixer3, built with
// PLANEFX_MATTE_FROM_INPUT3).
#include "mattemix.h"

#include "plugin.h"

namespace planefx::frei0r {

const Plugin& plugin() {
#if PLANEFX_MATTE_FROM_INPUT3
    static const Plugin p = effect_plugin("planefx_mattemix_matte", &iAlphaCompose0);
#else
    static const Plugin p = effect_plugin("planefx_mattemix", &iAlphaCompose0);
#endif
    return p;
}

}  // namespace planefx::frei0r
