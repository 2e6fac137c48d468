// The frei0r face of an effect's parameter table. Every row that a plug-in
// offers becomes one frei0r parameter of the row's name (with '_' for '-'),
// in the table's order, since FFmpeg passes parameters by position. frei0r
// has no integers, ranges or choices: numbers travel as doubles v in [0, 1]
// and are mapped linearly onto the row's range, and the explanation of each
// parameter tells the map.
//
// After them, in the same order, come the rows a second time in the forms
// an editor can save exactly (Form::Native, Form::Escaped): a number in the
// row's own units, and a text with '=' escaped, which MLT's properties
// would otherwise read as keyframes. Whichever of the two forms a host sets
// last gives the row's value; hosts that set none keep the first form's
// meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "effects/param.h"
#include "frei0r_api.h"

namespace planefx::frei0r {

// A parameter's value as frei0r hands it over; the field that counts
// follows from the parameter's frei0r type.
struct Setting {
    double number = 0;         // F0R_PARAM_BOOL, F0R_PARAM_DOUBLE
    f0r_param_color colour{};  // F0R_PARAM_COLOR
    std::string text;          // F0R_PARAM_STRING
};

// How a declared parameter gives its row's value.
enum class Form {
    Plain,    // as frei0r has it: v in [0, 1] for a number, the text as it is
    Native,   // a number in the row's own units and range, checked as fxhost checks it
    Escaped,  // a text with '%' for "%25", '=' for "%3D", line breaks for "%0A" and "%0D"
};

struct Declared {
    std::string name;
    int type = F0R_PARAM_DOUBLE;  // F0R_PARAM_*
    std::string explanation;
    Setting initial;                   // gives the row's default
    const host::Param* row = nullptr;  // null: a parameter of the plug-in's own
    std::size_t row_index = 0;
    Form form = Form::Plain;
};

// A parameter a plug-in offers in place of a row of the table (which the
// plug-in then serves itself), in the row's place.
struct Own {
    const char* row;
    Declared param;
};

struct Declaration {
    std::vector<Declared> params;
};

// Declares every row of the table but those in `served` (rows the plug-in
// fills from its inputs, or that it has no use for) and those replaced by
// `own`; then the native form of each number row and the escaped form of
// each text row so declared; then `extra`, parameters of the plug-in's own.
Declaration declare(std::span<const host::Param> rows, const std::vector<const char*>& served = {},
                    std::vector<Own> own = {}, std::vector<Declared> extra = {});

// A name of a declared form: "hue_native", "red_escaped".
std::string form_name(const host::Param& row, Form form);

// The escaped form of a text and back; unescape throws UsageError for a '%'
// that starts none of the four escapes.
std::string escape_text(const std::string& text);
std::string unescape_text(const std::string& text);

// A boolean of the plug-in's own, off by default.
Declared own_flag(const char* name, const char* explanation);
// A number of the plug-in's own, passed on as the host gives it.
Declared own_number(const char* name, double initial, const char* explanation);

// The value the row takes from a setting. Numbers outside [0, 1] count as
// 0 or 1. Throws UsageError with fxhost's message for a text the row
// refuses (an unknown choice, a colour it cannot read, a text too long).
host::Value to_value(const Declared& param, const Setting& setting);

// The maps between v in [0, 1] and a row's range [min, max]: an Int is
// min + round(v * (max - min)), a Float min + v * (max - min) rounded to
// single precision, a colour component c is round(c * 255).
std::int64_t integer_of(const host::Param& row, double v);
float real_of(const host::Param& row, double v);
std::uint8_t byte_of(float c);
// The v that gives a value of the row's range (the inverse of both maps).
double unit_of(const host::Param& row, double value);

}  // namespace planefx::frei0r
