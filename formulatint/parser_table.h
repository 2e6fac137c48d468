// The parser's automaton: the LALR(1) states of the grammar in parser.cpp,
// one row each, with the terminals as columns (Terminal, engine.h) and every
// reduction the default action of its state. parser.cpp runs it; a test
// compares it, row by row, with the automaton a parser generator builds
// from the same grammar and precedences.
#pragma once

#include <stdint.h>

#include "engine.h"

namespace formulatint {

// The terminal of each token code up to the last the scanner makes.
constexpr struct TokenTerminals {
    uint8_t of[TOK_FUNCTION + 1] = {};
    constexpr TokenTerminals() {
        for (auto& t : of) t = kOther;
        of[0] = kEnd;
        character('\n', kNewline);
        character('=', kAssign);
        character('+', kPlus);
        character('-', kMinus);
        character('*', kTimes);
        character('/', kDivide);
        character('^', kPower);
        character('(', kOpen);
        character(')', kClose);
        of[TOK_NUMBER] = kNumber;
        of[TOK_VARIABLE] = kVariable;
        of[TOK_FUNCTION] = kFunction;
    }
    // A character's token is its code, never negative: Clang warns of a
    // char as a subscript.
    constexpr void character(unsigned char c, Terminal t) { of[c] = t; }
} kTerminalOf;

// The terminal of any token code: the codes beyond the table's are kOther.
inline int terminal_of(int token) {
    return token >= 0 && token <= TOK_FUNCTION ? kTerminalOf.of[token] : uint8_t{kOther};
}

constexpr int kStates = 32;
constexpr int kRules = 17;  // 0 is the generators' own start rule, unused here

enum Nonterminal : uint8_t { kText, kLine, kExp };

// Left-hand side and right-hand side length of each rule, by number.
constexpr Nonterminal kRuleSymbol[kRules] = {kText, kText, kText, kLine, kLine, kLine, kExp, kExp, kExp,
                                             kExp,  kExp,  kExp,  kExp,  kExp,  kExp,  kExp, kExp};
constexpr int8_t kRuleLength[kRules] = {0, 0, 2, 1, 2, 2, 1, 1, 3, 4, 3, 3, 3, 3, 2, 3, 3};

constexpr int kAcceptState = 2;
constexpr int kLineStart = 1;     // the only state that shifts the error token...
constexpr int kErrorSkipped = 3;  // ...into this one, which waits for the newline
// The only states with a goto on text or line: text after state 0, and a
// line after a text (every line starts in kLineStart).
constexpr int kAfterText = kLineStart;
constexpr int kAfterLine = 10;

struct State {
    int8_t shift[kTerminals];  // next state for a shifted token, 0: none
    int8_t reduce;             // default reduction, 0: none (a syntax error)
    int8_t gotoExp;            // next state once an exp is reduced here
};

// clang-format off
constexpr State kStateTable[kStates] = {
    //  $end \n  =  +  -  *  /  ^  (  )  num var fn other  reduce  exp
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   1,   0 },  //  0 . text $end
    {{  2,  8, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  11 },  //  1 text . $end ; text . line
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   0,   0 },  //  2 text $end .   (accept)
    {{  0, 12, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   0,   0 },  //  3 line: error . '\n'
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   6,   0 },  //  4 exp: NUMBER .
    {{  0,  0,13, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   7,   0 },  //  5 exp: VARIABLE . ; VARIABLE . '=' exp
    {{  0,  0, 0, 0, 0, 0, 0, 0,14, 0,  0,  0, 0, 0 },   0,   0 },  //  6 exp: FUNCTION . '(' exp ')'
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  15 },  //  7 exp: '-' . exp
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   3,   0 },  //  8 line: '\n' .
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  16 },  //  9 exp: '(' . exp ')'
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   2,   0 },  // 10 text: text line .
    {{  0, 22, 0,18,17,19,20,21, 0, 0,  0,  0, 0, 0 },   0,   0 },  // 11 line: exp . '\n' ; exp . op exp
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   5,   0 },  // 12 line: error '\n' .
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  23 },  // 13 exp: VARIABLE '=' . exp
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  24 },  // 14 exp: FUNCTION '(' . exp ')'
    {{  0,  0, 0, 0, 0, 0, 0,21, 0, 0,  0,  0, 0, 0 },  14,   0 },  // 15 exp: '-' exp . ; exp . op exp
    {{  0,  0, 0,18,17,19,20,21, 0,25,  0,  0, 0, 0 },   0,   0 },  // 16 exp: '(' exp . ')' ; exp . op exp
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  26 },  // 17 exp: exp '-' . exp
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  27 },  // 18 exp: exp '+' . exp
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  28 },  // 19 exp: exp '*' . exp
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  29 },  // 20 exp: exp '/' . exp
    {{  0,  0, 0, 0, 7, 0, 0, 0, 9, 0,  4,  5, 6, 0 },   0,  30 },  // 21 exp: exp '^' . exp
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   4,   0 },  // 22 line: exp '\n' .
    {{  0,  0, 0,18,17,19,20,21, 0, 0,  0,  0, 0, 0 },   8,   0 },  // 23 exp: VARIABLE '=' exp . ; exp . op exp
    {{  0,  0, 0,18,17,19,20,21, 0,31,  0,  0, 0, 0 },   0,   0 },  // 24 exp: FUNCTION '(' exp . ')' ; exp . op exp
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },  16,   0 },  // 25 exp: '(' exp ')' .
    {{  0,  0, 0, 0, 0,19,20,21, 0, 0,  0,  0, 0, 0 },  11,   0 },  // 26 exp: exp '-' exp . ; exp . op exp
    {{  0,  0, 0, 0, 0,19,20,21, 0, 0,  0,  0, 0, 0 },  10,   0 },  // 27 exp: exp '+' exp . ; exp . op exp
    {{  0,  0, 0, 0, 0, 0, 0,21, 0, 0,  0,  0, 0, 0 },  12,   0 },  // 28 exp: exp '*' exp . ; exp . op exp
    {{  0,  0, 0, 0, 0, 0, 0,21, 0, 0,  0,  0, 0, 0 },  13,   0 },  // 29 exp: exp '/' exp . ; exp . op exp
    {{  0,  0, 0, 0, 0, 0, 0,21, 0, 0,  0,  0, 0, 0 },  15,   0 },  // 30 exp: exp '^' exp . ; exp . op exp
    {{  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0 },   9,   0 },  // 31 exp: FUNCTION '(' exp ')' .
};
// clang-format on

}  // namespace formulatint
