// An engine's state as bytes, for a run that goes on elsewhere or later:
// fxhost's --engine-state file and the pickle of the Python package's
// FormulaTint are these bytes. Everything an evaluation can see is kept:
// every record (names in the order they were made, values, whether each was
// assigned), rnd's generator, the value of the last line, the parse result
// and the parser's and scanner's leftovers. How the engine evaluates (its
// tapes, its switches) is not: an engine loaded from the bytes records its
// tapes anew, and evaluates exactly as the saved one would have.
//
// Not part of the module: the programs link formulatint_state.
//
//     const std::string bytes = formulatint::save_state(engine);
//     formulatint::Engine copy{};
//     std::string why;
//     if (!formulatint::load_state(copy, bytes, why)) refuse(why);
#pragma once

#include <string>
#include <string_view>

#include "engine.h"

namespace formulatint {

// The first bytes of every state: what the file is, and its format's
// version, which a reader checks before anything else.
inline constexpr std::string_view kStateMagic = "planefx formulatint engine state\n";
inline constexpr unsigned kStateVersion = 1;

std::string save_state(const Engine& engine);

// Makes engine the engine that save_state saw. On bytes that are not such a
// state (another file, another version, damaged, or a state no engine can
// reach) returns false with the reason in `why`, a phrase such as "is not an
// engine state" that follows the file's name, and leaves engine as it was.
bool load_state(Engine& engine, std::string_view bytes, std::string& why);

}  // namespace formulatint
