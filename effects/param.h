// A parameter as a row of a table: name, type, range, default, help and
// the field it fills. Each effect declares its parameters once, in a
// table, and the options every effect takes are rows of the same kind
// (common_options.h); the command line, --help, `fxhost list`, validation
// and the filling of the blocks all come from the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "media/picture.h"

namespace planefx::host {

using media::Colour;

enum class Kind {
    Int,       // a whole number in [min, max]
    Float,     // a finite decimal number in [min, max], stored in single precision
    Flag,      // present or absent
    Colour,    // R,G,B or #rrggbb or a colour name
    Text,      // at most `max` characters
    Choice,    // one of named values
    File,      // a picture or video read alongside the input
    Name,      // any text, checked where it is used (a file, an encoder)
    KeyValue,  // KEY=VALUE
};

// A parameter's value after parsing and validation.
struct Value {
    bool given = false;        // false: an optional parameter left out
    std::int64_t integer = 0;  // Int, Flag (0 or 1), Choice (the choice's number)
    float real = 0;            // Float, parsed straight to single precision
    Colour colour;             // Colour
    std::string text;          // Text, File (the path), Choice (the name), Name, KeyValue, as written
};

using FillFn = void (*)(void* block, const Value& value);

// The field a parameter fills: its name (for help texts) and the function
// that stores the value there.
struct Field {
    const char* name = "";
    FillFn fill = nullptr;
};

struct Choice {
    const char* name;
    int value;
    const char* help;
};

struct Param {
    const char* name;  // the long option, without the dashes
    Kind kind;
    const char* help;                      // what it does, in the effect's own units
    const char* fallback = nullptr;        // default as a user would write it; null: none
    double min = 0, max = 0;               // Int and Float ranges; Text: max length
    Field field;                           // the block field; no fill for host-side inputs
    std::span<const Choice> choices = {};  // Kind::Choice
    bool grey = false;                     // Kind::File: read as grey levels
    bool required = false;
    // A switch of fxhost's run rather than a setting of the effect: its
    // command line has it, `fxhost list` (the blocks' settings), the
    // plug-ins and the Python package do not.
    bool command_line_only = false;
    // How --help shows the value, for a Name that names a file ("FILE");
    // null: from the kind.
    const char* value_label = nullptr;
};

// Table builders, so each row of a table reads as one line.
constexpr Param int_param(const char* name, double min, double max, const char* fallback, const char* help,
                          Field field) {
    return Param{
        .name = name, .kind = Kind::Int, .help = help, .fallback = fallback, .min = min, .max = max, .field = field};
}
constexpr Param float_param(const char* name, double min, double max, const char* fallback, const char* help,
                            Field field) {
    return Param{
        .name = name, .kind = Kind::Float, .help = help, .fallback = fallback, .min = min, .max = max, .field = field};
}
constexpr Param flag_param(const char* name, const char* help, Field field) {
    return Param{.name = name, .kind = Kind::Flag, .help = help, .field = field};
}
constexpr Param command_line_flag(const char* name, const char* help) {
    return Param{.name = name, .kind = Kind::Flag, .help = help, .field = {}, .command_line_only = true};
}
// A file of fxhost's run (--engine-state FILE), checked where it is used.
constexpr Param command_line_file(const char* name, const char* help) {
    return Param{
        .name = name, .kind = Kind::Name, .help = help, .field = {}, .command_line_only = true, .value_label = "FILE"};
}
constexpr Param colour_param(const char* name, const char* fallback, const char* help, Field field) {
    return Param{.name = name, .kind = Kind::Colour, .help = help, .fallback = fallback, .field = field};
}
constexpr Param text_param(const char* name, int max_length, const char* fallback, const char* help, Field field) {
    return Param{.name = name,
                 .kind = Kind::Text,
                 .help = help,
                 .fallback = fallback,
                 .max = double(max_length),
                 .field = field};
}
constexpr Param choice_param(const char* name, std::span<const Choice> choices, const char* fallback, const char* help,
                             Field field) {
    return Param{
        .name = name, .kind = Kind::Choice, .help = help, .fallback = fallback, .field = field, .choices = choices};
}
constexpr Param file_param(const char* name, bool grey, bool required, const char* help, const char* field) {
    return Param{.name = name,
                 .kind = Kind::File,
                 .help = help,
                 .field = Field{field, nullptr},
                 .grey = grey,
                 .required = required};
}
constexpr Param name_param(const char* name, const char* help, Field field) {
    return Param{.name = name, .kind = Kind::Name, .help = help, .field = field};
}
constexpr Param key_value_param(const char* name, const char* help, Field field) {
    return Param{.name = name, .kind = Kind::KeyValue, .help = help, .field = field};
}

// The place of a row in its table, found while compiling: a name the table
// does not have is not a constant expression, so a misspelt name does not
// compile.
consteval std::size_t param_index(std::span<const Param> params, std::string_view name) {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (name == params[i].name) return i;
    throw "no parameter of this name in the table";
}

// The place of a row in its table, for a name known only while running; the
// name must be one the table has.
std::size_t row_index(std::span<const Param> params, const char* name);

// An option's name as the frei0r plug-ins and the Python package name it,
// '_' for '-' ("key_upper"); and a text of the host's (a help, a message)
// with the table's options named so: "--key-upper" becomes "key_upper".
std::string identifier(const char* option);
std::string as_identifiers(std::span<const Param> params, const std::string& text);

// Parses one value as written on the command line; throws UsageError with a
// message that names the option, the value and what it should be.
Value parse_value(const Param& p, const std::string& text);
// The value of a parameter that was not given: its default, or not given.
Value default_value(const Param& p);
// "an integer from -255 to 255" and the like, for help texts and errors.
std::string describe_range(const Param& p);
// How --help shows the value: INT, NUMBER, COLOUR, ...; empty for a flag.
const char* value_name(const Param& p);
// The help of an effect's option, with its range, default and field:
// "hue shift in ... (an integer from -255 to 255, default 0) [fills hueShift]".
std::string option_help(const Param& p);
// Stores a value into one field of a block; the conversion follows the
// field's type (a float for Float, the number for Int, Flag and Choice, the
// text with its terminator for a character array, the text for a string).
template <class T>
struct MemberOf;
template <class B, class F>
struct MemberOf<F B::*> {
    using Block = B;
    using Type = F;
};
template <auto Member>
void store_field(void* block, const Value& v) {
    using M = MemberOf<decltype(Member)>;
    using F = typename M::Type;
    auto& field = static_cast<typename M::Block*>(block)->*Member;
    if constexpr (std::is_array_v<F>) {
        static_assert(std::is_same_v<std::remove_extent_t<F>, char>);
        std::size_t n = v.text.size() < sizeof field - 1 ? v.text.size() : sizeof field - 1;
        for (std::size_t i = 0; i < sizeof field; ++i) field[i] = i < n ? v.text[i] : '\0';
    } else if constexpr (std::is_same_v<F, std::string>) {
        field = v.text;
    } else if constexpr (std::is_floating_point_v<F>) {
        field = static_cast<F>(v.real);
    } else {
        field = static_cast<F>(v.integer);
    }
}
#define PLANEFX_FIELD(Block, member) \
    ::planefx::host::Field { #member, &::planefx::host::store_field < &Block::member> }

}  // namespace planefx::host
