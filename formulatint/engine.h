// The expression engine of formulatint, for every program that evaluates its
// expressions: the whole state of the language in one struct, Engine, and
// the routines that run on it.
//
// The module keeps one Engine for as long as it stays loaded (module.cpp).
// Anyone else links formulatint_impl and keeps engines of their own, one
// per independent run of variables (a plug-in instance, a Python object, a
// host's check of a text, fxhost's run and its clones): engines share
// nothing, so two of them may even run on two threads at once.
//
//     formulatint::Engine engine{};             // a freshly loaded module
//     formulatint::math_color(engine, params);  // one frame, as iMathColor0
//     engine = formulatint::Engine{};           // back to fresh
//
// An engine refers to itself (the list, the token value and the driver's
// bindings point into its records), so a copy is a snapshot: to compare
// with, or to assign back to the engine it was taken from. A fresh engine
// refers to nothing, which is why assigning Engine{} resets any engine.
// clone makes an engine of its own that goes on as the original would.
//
// Frames whose texts read only the pixel may run several at once, each on
// a clone of the engine that evaluated the frames before them, once
// frames_independent says so:
//
//     math_color(engine, params);                  // frame after frame, until
//     if (formulatint::frames_independent(engine, params)) ...
//     formulatint::clone(copy, engine);            // one per thread, for any later frame
//
// math_color evaluates each text in full only the first time (or the first
// few times, while it still makes new variables); after that it replays
// what that evaluation did, which ends in the same values and the same
// engine (Replay below).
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
    // Whether the variable holds a value that something gave it: every
    // built-in name does, a name that an expression introduced once an
    // assignment has stored into it. Until then it reads as the 0 putsym
    // gave it.
    bool assigned;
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

// What the engine tells a diagnostic hook about a text that may not give
// what it seems to: a faulty line, a name without a record, a text without
// a value, a read of a variable that nothing assigned. Offsets count
// characters from the start of the text given to pParseString.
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
        // A parse that completed no expression line (a text of blanks and
        // empty lines, or of faulty lines only): its value is the one held
        // before. Told once, where the scanner stopped (the end of the text,
        // unless the stack filled).
        kNoValue,
        // A variable read while nothing has assigned it yet (symrec's
        // `assigned`): at each such read, at the name. Texts evaluated twice
        // in a row hear it the second time for exactly the names that none
        // of them ever assigns, which read as 0 at every pixel.
        kUnassignedRead,
    };
    Kind kind;
    int32_t offset;  // of the token's first character
    int32_t length;  // of the token in characters; 0 for the end of the text
    int32_t token;   // its code as yylex returned it (TOK_UNUSABLE_NAME for a name without a record; 0 for kNoValue)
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

// Replay. Once every name in a text has its record, the text always cuts
// into the same tokens (records are only added, and a name that gets none
// keeps getting none), so the parser shifts, reduces and recovers the same
// way every time: control never depends on a value. The first evaluation
// of such a text therefore writes what it computes, in order, onto a tape,
// and later evaluations replay the tape instead of scanning and parsing,
// with the same operations on the same operands in the same order
// (replay.cpp). The tape belongs to the text it was made from: math_color
// keeps one per channel and forgets it when its text changes.

constexpr int kWorkingCopy = FORMULATINT_MAX_EXPR + 2;  // text, newline, terminator
// Every token of a text computes at most one value, so a text of a
// working copy fits; longer texts may not, and are then parsed in full.
constexpr int kTapeSteps = 128;
constexpr int kTapeDiagnostics = 8;

// What a tape does, step by step. Each step's value is known by its index;
// a and b name the steps whose values it takes.
enum StepCode : uint8_t {
    kStepConst,  // a number of the text
    kStepLoad,   // a variable's value
    kStepStore,  // a := ... into a variable, the value of step a
    kStepCall,   // a built-in function of step a
    kStepAdd,    // a + b, and so on
    kStepSubtract,
    kStepMultiply,
    kStepDivide,
    kStepPower,
    kStepNegate,  // -a
    kStepLine,    // a completed line: the last result becomes step a
};

struct Step {
    uint8_t code;    // StepCode
    uint8_t record;  // kLoad, kStore, kCall: index of the record in the pool
    uint8_t a, b;
};

struct Tape {
    enum State : uint8_t {
        kUnrecorded,  // the next evaluation parses and records
        kReady,       // the next evaluation replays
        kUnfit,       // too long for a tape: every evaluation parses in full
    };
    State state = kUnrecorded;
    uint8_t steps = 0;
    uint8_t diagnostics = 0;
    // What the parse leaves in the engine besides what its steps do: the
    // token value of the last number or name read (if any), the parser's
    // lookahead and error count, the scanner's place and the parse result.
    enum TokenKind : uint8_t { kTokenKept, kTokenNumber, kTokenRecord };
    TokenKind token_kind = kTokenKept;
    uint8_t token_record = 0;
    int16_t parse_error = 0;
    int32_t cursor = 0;  // characters from the start of the text
    int32_t lookahead = 0;
    int32_t error_count = 0;
    double token_number = 0.0;
    Step step[kTapeSteps] = {};
    double constant[kTapeSteps] = {};  // of kStepConst steps, by index
    Diagnostic diagnostic[kTapeDiagnostics] = {};
    char text[kWorkingCopy] = {};  // the text of math_color's channel
};

// How many pixels at a time a frame of texts that read only the pixel may
// be evaluated: kLanesBest is the widest the processor has.
enum Lanes : uint8_t { kLanesBest, kLanesNone, kLanesTwo, kLanesFour };

struct Replay {
    // Switches for the tests: no replay at all, another lane width, or
    // lanes in the short blocks kept for texts with many values at once.
    bool off = false;
    Lanes lanes = kLanesBest;
    bool short_blocks = false;
    int8_t recording = -1;         // the tape being recorded, during its parse
    Lanes processor = kLanesBest;  // kLanesBest: not asked yet
    // How often every tape was forgotten (a record made, a variable's first
    // assignment, the table loaded anew): a tape whose recording saw it
    // change may not hold for the next evaluation.
    uint32_t forgotten = 0;
    Tape tapes[3];  // math_color's red, green and blue texts
    // The lanes' values of one column-only computation (lanes.cpp): what a
    // text computes from x and values that stay the same for a frame, the
    // same in every row; key says which computation, on which values.
    struct Columns {
        static constexpr int kKeyWords = 48;
        static constexpr int kCount = 2048;
        uint8_t words = 0;
        int32_t valid = 0;  // columns [0, valid) hold their values
        uint64_t key[kKeyWords] = {};
        double value[kCount] = {};
    } columns;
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

    // How the evaluations are done, not what they leave: nothing here is
    // seen outside the engine.
    Replay replay = {};
};

// The engine's code is linked into whatever uses it, never reached across
// a shared library's boundary: hidden, it is called directly, also from
// position-independent code.
#pragma GCC visibility push(hidden)

// One frame of the effect on this engine: what iMathColor0 does with the
// module's engine. The planes that params points to are rewritten in place.
void math_color(Engine& engine, const MathColorParams& params);
// Rows first <= y < end of that frame (0 <= first <= end <= height), as
// math_color evaluates them after the rows before. A frame may thus go in
// bands of rows: once its first row has run on the engine and
// frames_independent says yes, every pixel writes what it writes on any
// clone of the engine, so the other rows may run in bands on clones, at
// once and in any order; the engine takes back the clone that ran the last
// row (clone(engine, that clone)) to end as after the whole frame.
void math_color_rows(Engine& engine, const MathColorParams& params, int first, int end);

// Makes copy an engine in the state of original that refers to itself: its
// list, bindings and token value point into its own records. It then
// evaluates exactly as the original would, independently of it.
void clone(Engine& copy, const Engine& original);

// Whether every later frame of params' texts (the same texts, any number
// and size) may be evaluated on a clone of this engine, several frames at
// once on clones of their own and in any order, each writing the bytes it
// would write here in sequence: true once the texts' tapes are recorded
// and no text assigns a variable, draws from rnd or hears a diagnostic
// hook, nor takes a value from the pixel before (lanes.cpp gives the
// reasons). Asked after a frame of these texts has run on the engine.
// The clones' engines do not end as the sequence would leave this one.
bool frames_independent(Engine& engine, const MathColorParams& params);

// The one-time set-up of an engine: loads the built-in names and binds the
// driver's variables, unless that has been done already.
void initParser(Engine& engine);

// Evaluates a text whose lines each end with a newline, on an engine that
// initParser has set up; returns the value of its last completed expression
// line (or the value held before) and sets engine.parse_error. A host that
// checks a text the way math_color evaluates it appends the newline itself.
double pParseString(Engine& engine, const char* text);

// Evaluates text as pParseString does, with the tape of slot (0 to 2):
// recorded by this evaluation, or replayed. The caller forgets the slot's
// tape (forget_tape) whenever the text it passes for the slot changes.
double evaluate(Engine& engine, int slot, const char* text);
void forget_tape(Engine& engine, int slot);

// The record of a name, or null; and the value of a variable's record.
symrec* getsym(Engine& engine, const char* name);
double* getSymPtr(Engine& engine, const char* name);

#pragma GCC visibility pop

}  // namespace formulatint
