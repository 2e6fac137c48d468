// The rest of the expression engine's routines: what the driver
// (formulatint.cpp), the grammar (parser.cpp) and the scanner with its
// symbol table (scanner.cpp) share besides engine.h. None of it leaves the
// module; the tests reach it through the static formulatint_impl library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine.h"

namespace formulatint {

// Hidden also where only declared: the module reaches its own routines
// directly, not through the table of a position-independent library.
#pragma GCC visibility push(hidden)

// Scanner and symbol table (scanner.cpp).
int yylex(Engine& engine);
int16_t getFVal(const char* text, double* value);
void init_table(Engine& engine);
symrec* putsym(Engine& engine, const char* name, int kind);
// getsym for a name of known length, at most kNameMax, not terminated.
symrec* findsym(Engine& engine, const char* name, int length);
// A variable's first assignment (symrec's `assigned`), after which no read
// of it is told any more: every tape is recorded again.
void assign_first(Engine& engine, symrec& variable);
// Where the token that ends at `end` begins, `text` being the start of the
// text it was read from: the text cut into tokens as yylex cuts it. (The
// end of the text, token 0, has no end of its own: it is where it begins.)
const char* token_start(const char* text, const char* end);
double cdrand(Engine& engine, double x);
// Which of the built-in functions f is: a function of the library (pure),
// abs, sig, or anything else (rnd, or a function set by a host).
enum BuiltinKind : uint8_t {
    kBuiltinSin,
    kBuiltinCos,
    kBuiltinSqrt,
    kBuiltinLibrary,
    kBuiltinAbs,
    kBuiltinSig,
    kBuiltinOther
};
BuiltinKind builtin_kind(MathFn f);
double ccabs(double x);
double csig(double x);
int strcmp123(const char* first, const char* second);

// Grammar and evaluation (parser.cpp).
int yyparse(Engine& engine);
// yyparse, writing onto tape what it computes; false when the tape was too
// short. The parse runs to its end either way, its result in `result`.
bool yyparse_recording(Engine& engine, Tape& tape, int& result);

// Replay (replay.cpp). A diagnostic goes to the hook and onto the tape
// being recorded; a new record, or a table loaded anew, may change how any
// text cuts into tokens, so every tape is recorded again.
void tell(Engine& engine, const Diagnostic& diagnostic);
void forget_tapes(Engine& engine);
// The value the last evaluation left, after a replay of tape; and the
// fields the parse of text leaves besides its steps' work.
double replay(Engine& engine, const Tape& tape, const char* text);
void finish(Engine& engine, const Tape& tape, const char* text);

// The driver's three ways of evaluating a frame (formulatint.cpp).
enum Mode : uint8_t { kRedOnly, kShared, kPerChannel };

// A frame's three texts as the driver evaluates them, each line ending
// with a newline, and the way it evaluates them; false where a text does
// not fit a working copy (the frame is then left as it is).
struct Texts {
    char text[3][kWorkingCopy];
    Mode mode;
};
bool texts_of(const MathColorParams& params, Texts& texts);

// Lanes (lanes.cpp), and the rule for frames at once (frames_independent,
// engine.h), which rests on the same reasoning. Whether this processor (and build) has the lanes;
// how many lanes a frame of the mode's texts can take on this engine (0:
// none, -1: not yet, a text is still to be recorded); and pixels [x, end)
// of a row evaluated that many at a time, as the driver would evaluate them.
bool lanes_available(Engine& engine, Lanes lanes);
int lane_width(Engine& engine, Mode mode);
// What lane_width asks of the texts, whatever the lanes: 1 when every
// evaluation of them reads only its pixel, 0 when not, -1 not yet.
int reads_only_the_pixel(const Engine& engine, Mode mode);
void run_lanes(Engine& engine, int width, Mode mode, const char* const texts[3], uint8_t* red, uint8_t* green,
               uint8_t* blue, int x, int end);

// Sum and product keep the left operand's NaN when both are NaN, as the
// processor's add and multiply do with the left operand as destination.
// The compiler may swap the operands of + and *, which changes the sign of
// such a NaN, and a NaN lives on in a variable; so the order is pinned here,
// for the parser and for any second parser that must agree with it bit for bit.
inline double add(double left, double right) {
#if defined(__SSE2_MATH__)
    __asm__("addsd %1, %0" : "+x"(left) : "xm"(right));
    return left;
#else
    return left + right;
#endif
}

inline double multiply(double left, double right) {
#if defined(__SSE2_MATH__)
    __asm__("mulsd %1, %0" : "+x"(left) : "xm"(right));
    return left;
#else
    return left * right;
#endif
}

// Driver (formulatint.cpp).
// Rounded half up, NaN as 0, clamped to a sample. 0.49999999999999994 + 0.5
// rounds to 1.0 in double, so that result gives 1.
inline uint8_t to_sample(double result) {
    const double v = result + 0.5;
    if (!(v >= 1.0)) return 0;  // NaN, negatives and everything truncating to 0
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

void strcpy123(char* destination, const char* source);
void strcat123(char* destination, const char* source);

#pragma GCC visibility pop

}  // namespace formulatint
