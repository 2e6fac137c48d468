// planefx_ringunwrap: the polar-to-Cartesian unwrap as a frei0r filter.
#include "ringunwrap.h"

#include "plugin.h"

namespace planefx::frei0r {

const Plugin& plugin() {
    static const Plugin p = effect_plugin("planefx_ringunwrap", &iPolar2Cartesian0);
    return p;
}

}  // namespace planefx::frei0r
