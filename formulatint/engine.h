// The expression engine of formulatint, for every program that evaluates its
// expressions: the whole state of the language in one struct, Engine, and
// the routines that run on it.
//
// The module keeps one Engine for as long as it stays loaded (module.cpp).
// Anyone else links formulatint_impl and keeps engines of their own, one
// per independent run of variables (a plug-in instance, a Python object, a
// host's check of a text): engines share nothing, so two of them may even
// run on two threads at once.
//
//     formulatint::Engine engine{};             // a freshly loaded module
//     formulatint::math_color(engine, params);  // one frame, as iMathColor0
//     engine = formulatint::Engine{};           // back to fresh
//
// An engine refers to itself (the list, the token value and the driver's
// bindings point into its records), so a copy is a snapshot: to compare
// with, or to assign back to the engine it was taken from. A fresh engine
// refers to nothing, which is why assigning Engine{} resets any engine.
#pragma once

#include <stdint.h>

#include "formulatint.h"

namespace formulatint {

// Token codes of yylex. 0 ends the text, 1..255 are single characters.
enum : int {
    TOK_NUMBER = 258,
    TOK_VARIABLE = 259,
    TOK_FUNCTION = 260,
    // A name that gets no record: longer than a record can hold, or new when
    // the pool is used up. No production accepts it, so its line is faulty.
    // (256 is left alone: generated parsers read it as their error token.)
    TOK_UNUSABLE_NAME = 257,
};

constexpr int kPoolSize = 32;      // symbol records, for the engine's life
constexpr int kBuiltinNames = 19;  // records init_table fills: 9 functions, 10 variables
constexpr int kNameMax = 31;       // characters of a name, terminator apart
constexpr int kStackSize = 2048;   // parse stack entries

struct Engine;

// A built-in function. It gets the engine because rnd draws from the
// engine's own generator; the others are the library's functions.
using MathFn = double (*)(Engine& engine, double x);

struct symrec {
    char name[kNameMax + 1];
    int16_t kind;  // TOK_VARIABLE or TOK_FUNCTION, returned as the token code
    // The name's length and first character, set by putsym: a lookup skips
    // every record whose key differs without comparing names.
    uint16_t key;
    union {
        double var;
        MathFn fnctptr;
    } value;
    symrec* next;
};

// The token value: a number, or the record of a name.
union TokenValue {
    double val;
    symrec* tptr;
};
static_assert(sizeof(TokenValue) == 8, "the token value is one 8-byte slot");

// The grammar's terminals, which are the columns of the parser's table.
// Every token that no production uses (';', ',', a carriage return, a
// name without a record, ...) is kOther, which no state shifts.
// clang-format off
enum Terminal : uint8_t {
    kEnd, kNewline, kAssign, kPlus, kMinus, kTimes, kDivide, kPower, kOpen, kClose,
    kNumber, kVariable, kFunction, kOther, kTerminals
};
// How a host may name each terminal in a message.
constexpr const char* kTerminalNames[kTerminals] = {
    "the end of the text", "a newline", "'='", "'+'", "'-'", "'*'", "'/'", "'^'", "'('", "')'",
    "a number", "a variable", "a function", "another character"};
// clang-format on

// What the engine tells a diagnostic hook about a faulty text. Offsets
// count characters from the start of the text given to pParseString.
struct Diagnostic {
    enum Kind : uint8_t {
        // A token that the parser's state can take neither as it is nor by
        // completing what stands before it: once per faulty line.
        kSyntaxError,
        // A name of more than kNameMax characters, which no record holds.
        kNameTooLong,
        // A new name when all kPoolSize records are taken (kBuiltinNames of
        // them by the built-in names).
        kPoolUsedUp,
    };
    Kind kind;
    int32_t offset;  // of the token's first character
    int32_t length;  // of the token in characters; 0 for the end of the text
    int32_t token;   // its code as yylex returned it (TOK_UNUSABLE_NAME for a name without a record)
    // Syntax errors: bit t (1 << t) for each Terminal t that the state could
    // have shifted there, for a message such as "expected an operator or ')'".
    uint16_t expected;
};
static_assert(kTerminals <= 16, "Diagnostic::expected holds a bit per terminal");

// Called for each diagnostic while a text is evaluated. It sees only what
// it is given: the engine goes on exactly as without it.
using DiagnosticHook = void (*)(void* context, const Diagnostic& diagnostic);

// The variables the driver stores into for each frame, row and pixel: the
// values of their records, bound once by the set-up.
struct Bindings {
    double *x, *y, *frame, *width, *height, *r, *g, *b;
};

struct Engine {
    // The text being evaluated and the scanner's place in it. Meaningful
    // only during one evaluation.
    const char* text = nullptr;
    const char* cursor = nullptr;  // the next unread character
    // What the scanner read last: a number, or the record of a name. A
    // token without a value leaves it as it was.
    TokenValue token_value = {0.0};

    // The parser's lookahead token code, or -2 when none has been read for
    // the current step, and the syntax errors reported in the current parse.
    int lookahead = -2;
    int error_count = 0;
    // Result of the last parse, 0 accepted or 1 abandoned: the value the
    // module exports as gParseErr.
    int16_t parse_error = 0;
    // Set once init_table has run and all eight driver variables are bound.
    bool set_up = false;
    // The value of the last expression line that any parse completed.
    double last_result = 0.0;

    // State of rnd's generator, advanced by every draw; never reseeded.
    uint32_t random_state = 1;

    // The symbol table: records are handed out from the pool in order and
    // never returned; the list runs from the newest record to the oldest.
    int16_t records_used = 0;
    symrec* newest_record = nullptr;

    Bindings bindings = {};

    // Null in the module. Anyone who wants to hear about faulty texts sets
    // both (see Diagnostic).
    DiagnosticHook diagnostic_hook = nullptr;
    void* diagnostic_context = nullptr;

    symrec records[kPoolSize] = {};
};

// The engine's code is linked into whatever uses it, never reached across
// a shared library's boundary: hidden, it is called directly, also from
// position-independent code.
#pragma GCC visibility push(hidden)

// One frame of the effect on this engine: what iMathColor0 does with the
// module's engine. The planes that params points to are rewritten in place.
void math_color(Engine& engine, const MathColorParams& params);

// The one-time set-up of an engine: loads the built-in names and binds the
// driver's variables, unless that has been done already.
void initParser(Engine& engine);

// Evaluates a text whose lines each end with a newline, on an engine that
// initParser has set up; returns the value of its last completed expression
// line (or the value held before) and sets engine.parse_error. A host that
// checks a text the way math_color evaluates it appends the newline itself.
double pParseString(Engine& engine, const char* text);

// The record of a name, or null; and the value of a variable's record.
symrec* getsym(Engine& engine, const char* name);
double* getSymPtr(Engine& engine, const char* name);

#pragma GCC visibility pop

}  // namespace formulatint
