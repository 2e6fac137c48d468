#include "signatures.h"

namespace planefx::python {

namespace {

std::string python_default(const host::Param& row) {
    if (row.kind == host::Kind::Flag) return "False";
    if (!row.fallback) return "None";
    if (row.kind == host::Kind::Colour) {
        const host::Colour c = host::default_value(row).colour;
        return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
    }
    if (row.kind == host::Kind::Text || row.kind == host::Kind::Choice) return std::string("'") + row.fallback + "'";
    return row.fallback;
}

constexpr const char* kArray = "Array";
constexpr const char* kColour = "Colour";

std::string annotation(const host::Param& row) {
    const std::string optional = row.fallback ? "" : "Optional[";
    const std::string close = row.fallback ? "" : "]";
    switch (row.kind) {
    case host::Kind::Int: return "int";
    case host::Kind::Float: return "float";
    case host::Kind::Flag: return "bool";
    case host::Kind::Colour: return optional + kColour + close;
    case host::Kind::Text:
    case host::Kind::Name:
    case host::Kind::KeyValue: return "str";
    case host::Kind::Choice: {
        std::string s = "Literal[";
        for (std::size_t i = 0; i < row.choices.size(); ++i)
            s += std::string(i ? ", " : "") + "'" + row.choices[i].name + "'";
        return s + "]";
    }
    case host::Kind::File: return row.required ? kArray : std::string("Optional[") + kArray + "]";
    }
    return "object";
}

PyParam keyword_param(const host::Param& row) {
    return {keyword(row), PyParam::kKeyword, python_default(row), annotation(row)};
}

}  // namespace

std::string keyword(const host::Param& row) { return host::identifier(row.name); }

bool positional(const host::Param& row) { return row.kind == host::Kind::File && row.required; }

bool keyword_row(const host::Param& row) { return !positional(row) && !row.command_line_only; }

std::vector<PyParam> function_params(const host::Effect& effect) {
    std::vector<PyParam> params = {{"img", PyParam::kPositional, "", kArray}};
    for (const host::Param& row : effect.params)
        if (positional(row)) params.push_back({keyword(row), PyParam::kPositional, "", kArray});
    for (const host::Param& row : effect.params)
        if (keyword_row(row)) params.push_back(keyword_param(row));
    params.push_back({"out", PyParam::kKeyword, "None", std::string("Optional[") + kArray + "]"});
    params.push_back({"threads", PyParam::kKeyword, "None", "Optional[int]"});
    return params;
}

std::vector<PyParam> formula_tint_params() {
    const host::Effect& effect = *host::find_effect("formulatint");
    std::vector<PyParam> params;
    for (const host::Param& row : effect.params)
        if (keyword_row(row)) params.push_back(keyword_param(row));
    params.push_back({"allow_faulty", PyParam::kKeyword, "False", "bool"});
    return params;
}

std::string signature_text(const std::vector<PyParam>& params, bool annotated) {
    std::string s;
    bool star = false;
    for (const PyParam& p : params) {
        if (!s.empty()) s += ", ";
        if (p.kind == PyParam::kKeyword && !star) {
            // The stubs say what the functions do: pictures by position only.
            s += annotated ? "/, *, " : "*, ";
            star = true;
        }
        s += p.name;
        if (annotated) s += ": " + p.annotation;
        if (!p.default_value.empty()) s += (annotated ? " = " : "=") + p.default_value;
    }
    return s;
}

std::string stub_text() {
    std::string s =
        "# The types of the planefx package, made from its effect tables.\n"
        "from typing import Literal, Optional, Sequence, Tuple, Union\n\n"
        "import numpy as np\n"
        "import numpy.typing as npt\n\n"
        "# H x W x 3 (RGB) or H x W x 4 (RGBA, the alpha kept) pictures; H x W\n"
        "# grey levels for maps and mattes.\n"
        "Array = npt.NDArray[np.uint8]\n"
        "# (R, G, B) of 0 to 255, '#rrggbb' or a colour name.\n"
        "Colour = Union[str, Tuple[int, int, int], Sequence[int]]\n\n"
        "__version__: str\n";
    s += "\nclass FaultyExpressionWarning(UserWarning): ...\n";
    for (const host::Effect* e : host::effects()) {
        if (e->in_order) continue;  // formulatint is an object
        s += "\ndef " + std::string(e->name) + "(" + signature_text(function_params(*e), true) + ") -> Array: ...\n";
    }
    s += "\nclass FormulaTint:\n"
         "    def __init__(self, " +
         signature_text(formula_tint_params(), true) +
         ") -> None: ...\n"
         "    def __call__(self, img: Array, frame: Optional[int] = None, *, out: Optional[Array] = None) -> Array: "
         "...\n"
         "    @property\n"
         "    def frames(self) -> int: ...\n"
         "    @property\n"
         "    def frames_independent(self) -> bool: ...\n"
         "    @property\n"
         "    def red(self) -> str: ...\n"
         "    @property\n"
         "    def green(self) -> str: ...\n"
         "    @property\n"
         "    def blue(self) -> str: ...\n"
         "    @property\n"
         "    def engine_state(self) -> bytes: ...\n"
         "    @engine_state.setter\n"
         "    def engine_state(self, state: bytes) -> None: ...\n";
    return s;
}

}  // namespace planefx::python
