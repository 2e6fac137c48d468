// planefx_lensshift_mix: refraction by a height map as a frei0r mixer, input
// 2 being the map, read as grey levels the way fxhost reads --map.
#include "lensshift.h"

#include "plugin.h"

namespace planefx::frei0r {

const Plugin& plugin() {
    static const host::Module module("lensshift", {{"iRefract0", reinterpret_cast<void*>(&iRefract0)}});
    static const Plugin p = effect_plugin("planefx_lensshift_mix", F0R_PLUGIN_TYPE_MIXER2, "lensshift", &module,
                                          {{"map", Side::SecondGrey}},
                                          "Input 1 is the picture, input 2 the height map (read as grey levels).");
    return p;
}

}  // namespace planefx::frei0r
