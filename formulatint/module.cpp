// What the module exports: the entry iMathColor0 and gParseErr, over the
// one engine the module keeps for as long as it stays loaded. Apart from
// the rest of the engine, so that a program that links formulatint_impl
// for engines of its own does not take these names in with it.

#include "engine.h"

namespace {

// Initialised when the module is loaded, from the engine's defaults: a
// fresh engine, with no code run.
constinit formulatint::Engine module_engine{};

}  // namespace

int16_t gParseErr = 0;

void iMathColor0(MathColorParams* params) {
    // gParseErr is where the host reads the engine's parse result. The host
    // may have written it too, and a call that stops before it evaluates
    // anything leaves it as it was.
    module_engine.parse_error = gParseErr;
    formulatint::math_color(module_engine, *params);
    gParseErr = module_engine.parse_error;
}
