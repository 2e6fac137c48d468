#include <cstring>

#include "effect.h"

namespace planefx::host {

extern const Effect toneshift_effect;
extern const Effect formulatint_effect;
extern const Effect lensshift_effect;
extern const Effect ringunwrap_effect;
extern const Effect mattemix_effect;

const std::vector<const Effect*>& effects() {
    static const std::vector<const Effect*> all = {&toneshift_effect, &formulatint_effect, &lensshift_effect,
                                                   &ringunwrap_effect, &mattemix_effect};
    return all;
}

const Effect* find_effect(const std::string& name) {
    for (const Effect* e : effects())
        if (name == e->name) return e;
    return nullptr;
}

}  // namespace planefx::host
