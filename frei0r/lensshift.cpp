// planefx_lensshift and planefx_lensshift_mix: refraction by a height map as
// a frei0r filter whose map is a file, read as fxhost reads --map (FFmpeg
// has no mixers), and as a mixer whose input 2 is the map, read as grey
// levels the way fxhost reads a picture file as grey (built with
// PLANEFX_MAP_FROM_INPUT2).
#include "lensshift.h"

#include "plugin.h"

namespace planefx::frei0r {

const Plugin& plugin() {
#if PLANEFX_MAP_FROM_INPUT2
    static const Plugin p = effect_plugin("planefx_lensshift_mix", &iRefract0);
#else
    static const Plugin p = effect_plugin("planefx_lensshift", &iRefract0);
#endif
    return p;
}

}  // namespace planefx::frei0r
