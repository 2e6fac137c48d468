// The Python package's callables as Python sees them, from the effect
// tables: each effect function's parameters with their defaults and types,
// for the package's signatures (inspect.signature, help()) and its type
// stubs (planefx/__init__.pyi, written by planefx_stubs at build time).
#pragma once

#include <string>
#include <vector>

#include "effects/effect.h"

namespace planefx::python {

// A keyword argument's name: the option's name with '_' for '-'.
std::string keyword(const host::Param& row);

// A row given by position (the required pictures after img), not by keyword.
bool positional(const host::Param& row);
// A keyword for every row but fxhost's own switches (formulatint's
// --allow-faulty, --engine-state), which are no settings of the effect.
bool keyword_row(const host::Param& row);

// One parameter of a Python callable.
struct PyParam {
    enum Kind { kPositional, kKeyword };
    std::string name;
    Kind kind;
    std::string default_value;  // Python source of the default; empty: none
    std::string annotation;     // its type, as the stubs write it
};

// The effect function's parameters: img, the required pictures, then the
// table's keywords and out.
std::vector<PyParam> function_params(const host::Effect& effect);
// FormulaTint's: its texts' keywords and allow_faulty.
std::vector<PyParam> formula_tint_params();

// "img, map, *, displace_x=0.25, ..., out=None", as Python writes it.
std::string signature_text(const std::vector<PyParam>& params, bool annotated = false);

// The stub of the whole package.
std::string stub_text();

}  // namespace planefx::python
