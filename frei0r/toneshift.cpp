// planefx_toneshift: hue, saturation and lightness shifts as a frei0r filter.
#include "toneshift.h"

#include "plugin.h"

namespace planefx::frei0r {

const Plugin& plugin() {
    static const Plugin p = effect_plugin("planefx_toneshift", &iHSL0);
    return p;
}

}  // namespace planefx::frei0r
