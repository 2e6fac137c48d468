// The effects as the host sees them. Each effect declares its parameters
// once, in a table: name, type, range, default, help and the block field it
// fills. The command line, --help, `fxhost list`, validation and the filling
// of the block all come from that table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "media/picture.h"

namespace planefx::host {

// The host's pictures are the media library's.
using media::Colour;
using media::Picture;

enum class Kind {
    Int,     // a whole number in [min, max]
    Float,   // a finite decimal number in [min, max], stored in single precision
    Flag,    // present or absent
    Colour,  // R,G,B or #rrggbb or a colour name
    Text,    // at most `max` characters
    Choice,  // one of named values
    File     // a picture or video read alongside the input
};

// A parameter's value after parsing and validation.
struct Value {
    bool given = false;        // false: an optional parameter left out
    std::int64_t integer = 0;  // Int, Flag (0 or 1), Choice (the choice's number)
    float real = 0;            // Float, parsed straight to single precision
    Colour colour;             // Colour
    std::string text;          // Text, File (the path), Choice (the name), as written
};

using FillFn = void (*)(void* block, const Value& value);

// The block field a parameter fills: its name (for help texts) and the
// function that stores the value there.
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
    const char* help;                  // what it does, in the effect's own units
    const char* fallback = nullptr;    // default as a user would write it; null: none
    double min = 0, max = 0;           // Int and Float ranges; Text: max length
    Field field;                       // the block field; no fill for host-side inputs
    std::vector<Choice> choices = {};  // Kind::Choice
    bool grey = false;                 // Kind::File: read as grey levels
    bool required = false;
};

// Table builders, so each row of an effect's table reads as one line.
Param int_param(const char* name, double min, double max, const char* fallback, const char* help, Field field);
Param float_param(const char* name, double min, double max, const char* fallback, const char* help, Field field);
Param flag_param(const char* name, const char* help, Field field);
Param colour_param(const char* name, const char* fallback, const char* help, Field field);
Param text_param(const char* name, int max_length, const char* fallback, const char* help, Field field);
Param choice_param(const char* name, std::vector<Choice> choices, const char* fallback, const char* help, Field field);
Param file_param(const char* name, bool grey, bool required, const char* help, const char* field);
// --fill of the effects that write into separate destination planes; see
// start_destination().
Param fill_param();

// Parses one value as written on the command line; throws UsageError with a
// message that names the option, the value and what it should be.
Value parse_value(const Param& p, const std::string& text);
// The value of a parameter that was not given: its default, or not given.
Value default_value(const Param& p);
// "an integer from -255 to 255" and the like, for help texts and errors.
std::string describe_range(const Param& p);

// Stores a value into one field of a block; the conversion follows the
// field's type (a float for Float, the number for Int, Flag and Choice, the
// text with its terminator for a character array).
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
    } else if constexpr (std::is_floating_point_v<F>) {
        field = static_cast<F>(v.real);
    } else {
        field = static_cast<F>(v.integer);
    }
}
#define PLANEFX_FIELD(Block, member) \
    ::planefx::host::Field { #member, &::planefx::host::store_field < &Block::member> }

// One frame on its way through an effect.
struct Frame {
    std::int64_t index = 0;  // position in the input, from 0
    std::int64_t pts = 0;
    Picture source;       // the decoded frame; in-place effects change it
    Picture destination;  // effects with separate destination planes write here
    // The frame's picture of each File parameter, in table order (null for
    // one not given). Stills are shared by all frames.
    std::vector<std::shared_ptr<const Picture>> inputs;
    bool result_in_destination = false;
    const Picture& result() const { return result_in_destination ? destination : source; }
};

// One run of an effect: the block filled from the parameters, the entry
// function, and what the effect needs to process a frame.
class Runner {
public:
    virtual ~Runner() = default;
    // On the main thread, in frame order, before process(): checks that the
    // frame's inputs fit together (throws UsageError) and prepares them.
    virtual void prepare(Frame&) {}
    // Fills a block for the frame and calls the module; on a worker thread.
    virtual void process(Frame&) = 0;
};

class Module;

struct Effect {
    const char* name;         // subcommand and module file (name.so)
    const char* entry;        // the exported entry function
    const char* summary;      // one line for `fxhost list`
    const char* description;  // the paragraph of --help
    std::vector<Param> params;
    // The module keeps state from frame to frame: frames run in order on
    // one thread.
    bool in_order = false;
    std::unique_ptr<Runner> (*make)(const Module& module, const std::vector<Value>& values);
};

// Effect::make for a Runner whose constructor takes (effect, module, values).
template <class R, const Effect& E>
std::unique_ptr<Runner> make_runner(const Module& module, const std::vector<Value>& values) {
    return std::make_unique<R>(E, module, values);
}

// All effects, in the order of `fxhost list`.
const std::vector<const Effect*>& effects();
const Effect* find_effect(const std::string& name);

// Fills the fields of a block that the table's parameters fill.
void fill_block(const Effect& effect, const std::vector<Value>& values, void* block);
// Index of a parameter in an effect's table.
std::size_t param_index(const Effect& effect, const char* name);

// The destination planes of an effect that writes to separate planes start
// as a copy of the source, or as the --fill colour when one is given, so
// pixels the effect skips are defined.
void start_destination(Frame& frame, const Value& fill);

}  // namespace planefx::host
