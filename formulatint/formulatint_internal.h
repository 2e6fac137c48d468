// The expression engine's own interface: what the driver (formulatint.cpp),
// the grammar (parser.cpp) and the scanner with its symbol table
// (scanner.cpp) share. None of it leaves the module; the tests reach it
// through the static formulatint_impl library.
#pragma once

#include <stdint.h>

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

using MathFn = double (*)(double);

constexpr int kPoolSize = 32;     // symbol records, for the module's life
constexpr int kNameMax = 31;      // characters of a name, terminator apart
constexpr int kStackSize = 2048;  // parse stack entries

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

// Hidden also where only declared: the module reaches its own state and
// routines directly, not through the table of a position-independent
// library.
#pragma GCC visibility push(hidden)

// Scanner and symbol table (scanner.cpp).
extern symrec symrecMem[kPoolSize];
extern int16_t symCounter;
extern symrec* sym_table;
extern uint32_t a123;
extern const double crrmax;
extern TokenValue yylval;
extern const char* parseWorkStr;

int yylex();
int16_t getFVal(const char* text, double* value);
void init_table();
symrec* putsym(const char* name, int kind);
symrec* getsym(const char* name);
// getsym for a name of known length, at most kNameMax, not terminated.
symrec* findsym(const char* name, int length);
double* getSymPtr(const char* name);
double cdrand(double x);
double ccabs(double x);
double csig(double x);
int strcmp123(const char* first, const char* second);

// Grammar and evaluation (parser.cpp).
extern double parseRes;
extern int yychar;
extern int yynerrs;

int yyparse();
void yyerror(const char* message);
double pParseString(const char* text);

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
extern int16_t ParserInitDone;
extern double *xvptr, *yvptr, *framevptr, *widthvptr, *heightvptr, *rvptr, *gvptr, *bvptr;

void initParser();
void strcpy123(char* destination, const char* source);
void strcat123(char* destination, const char* source);

#pragma GCC visibility pop

}  // namespace formulatint
