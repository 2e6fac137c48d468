// The grammar of the expression language, evaluated while it is parsed.
//
//    1  text : (nothing)              9  exp : FUNCTION '(' exp ')'
//    2       | text line             10       | exp '+' exp
//    3  line : '\n'                  11       | exp '-' exp
//    4       | exp '\n'              12       | exp '*' exp
//    5       | error '\n'            13       | exp '/' exp
//    6  exp  : NUMBER                14       | '-' exp
//    7       | VARIABLE              15       | exp '^' exp
//    8       | VARIABLE '=' exp      16       | '(' exp ')'
//
// From the loosest to the tightest binding: '=' (right), '+' '-' (left),
// '*' '/' (left), unary '-', '^' (right).
//
// The parser is the LALR(1) automaton of this grammar, written out below as
// a table, with every reduction the default action of its state. That is
// not a detail of the method: it decides how much work an unexpected token
// still gets done (a=(b=2+3; sets b but not a) and so which side effects
// a faulty line leaves behind. A state that only reduces does so without
// reading a lookahead; one that may still shift reads it first. So a
// variable is read once the token after its name is known (it might be
// '='), and a+(a=3) reads the first a before the assignment.

#include <math.h>

#include "formulatint.h"
#include "formulatint_internal.h"

int16_t gParseErr = 0;

namespace formulatint {

double parseRes = 0.0;
int yychar = -2;
int yynerrs = 0;

namespace {

constexpr int kNoToken = -2;  // yychar: nothing read for the current step

// Terminal columns of the automaton. Every token that no rule uses (junk
// characters, TOK_UNUSABLE_NAME) falls into kOther and can never be shifted.
// clang-format off
enum Column : uint8_t { kEnd, kNl, kAssign, kPlus, kMinus, kTimes, kDivide, kPower, kOpen, kClose, kNum, kVar, kFn, kOther, kColumns };
// clang-format on

constexpr struct TokenColumns {
    uint8_t of[TOK_FUNCTION + 1] = {};
    constexpr TokenColumns() {
        for (auto& c : of) c = kOther;
        of[0] = kEnd;
        of['\n'] = kNl;
        of['='] = kAssign;
        of['+'] = kPlus;
        of['-'] = kMinus;
        of['*'] = kTimes;
        of['/'] = kDivide;
        of['^'] = kPower;
        of['('] = kOpen;
        of[')'] = kClose;
        of[TOK_NUMBER] = kNum;
        of[TOK_VARIABLE] = kVar;
        of[TOK_FUNCTION] = kFn;
    }
} kColumn;

constexpr int kAcceptState = 2;
constexpr int kLineStart = 1;     // the only state that shifts the error token...
constexpr int kErrorSkipped = 3;  // ...into this one, which waits for the newline

struct State {
    int8_t shift[kColumns];  // next state for a shifted token, 0: none
    int8_t reduce;           // default reduction, 0: none (a syntax error)
    int8_t gotoExp;          // next state once an exp is reduced here
};

// clang-format off
constexpr State kStates[32] = {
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

// Right-hand side lengths of the rules, by rule number.
constexpr int8_t kRuleLength[17] = {0, 0, 2, 1, 2, 2, 1, 1, 3, 4, 3, 3, 3, 3, 2, 3, 3};

// A state with shifts needs the lookahead token to choose; one without
// reduces (or accepts) without reading it.
constexpr bool readsLookahead(const State& s) {
    for (int8_t next : s.shift)
        if (next) return true;
    return false;
}

inline int columnOf(int token) { return token >= 0 && token <= TOK_FUNCTION ? kColumn.of[token] : uint8_t{kOther}; }

// The parse stack. The steps below are instantiated once per state, so each
// state's row of the table becomes constants in its own code: the next
// state is a jump the processor predicts, not a chain of table loads it
// has to wait for.
struct Parse {
    int16_t states[kStackSize];
    TokenValue values[kStackSize];  // values[i] belongs to states[i]
};

constexpr int kGoOn = -1;         // a step shifted or reduced
constexpr int kSyntaxError = -2;  // a step could neither

constexpr int kUnknown = -1;

// Completes rule R over the top of the stack and picks the state after it.
// Below: the state under the rule's right side, where the caller knows it.
template <int R, int Below>
[[gnu::always_inline]] inline void reduce(Parse& p, int& top, int& state, bool& recovering) {
    constexpr int length = kRuleLength[R];
    const TokenValue* v = &p.values[top - length + 1];  // v[0] is $1
    TokenValue result = {0.0};
    if constexpr (R == 4) parseRes = v[0].val;
    if constexpr (R == 5) recovering = false;
    if constexpr (R == 6) result.val = v[0].val;
    if constexpr (R == 7) result.val = v[0].tptr->value.var;
    if constexpr (R == 8) result.val = v[0].tptr->value.var = v[2].val;
    if constexpr (R == 9) result.val = v[0].tptr->value.fnctptr(v[2].val);
    if constexpr (R == 10) result.val = add(v[0].val, v[2].val);
    if constexpr (R == 11) result.val = v[0].val - v[2].val;
    if constexpr (R == 12) result.val = multiply(v[0].val, v[2].val);
    if constexpr (R == 13) result.val = v[0].val / v[2].val;
    if constexpr (R == 14) result.val = -v[1].val;
    if constexpr (R == 15) result.val = pow(v[0].val, v[2].val);
    if constexpr (R == 16) result.val = v[1].val;
    // Rules 1 to 3 (text and the empty line) compute nothing.
    top -= length;
    p.values[top + 1] = result;
    if constexpr (R <= 2) state = kLineStart;
    else if constexpr (R <= 5) state = 10;
    else if constexpr (Below != kUnknown) state = kStates[Below].gotoExp;
    else state = kStates[p.states[top]].gotoExp;
}

// State S: push it, then shift the lookahead or reduce. Returns kGoOn, a
// parse result, or kSyntaxError. Below: as for reduce.
template <int S, int Below = kUnknown>
[[gnu::always_inline]] inline int step(Parse& p, int& top, int& state, int& column, bool& recovering) {
    constexpr const State& s = kStates[S];  // read in place, not copied
    // Push the state; one pushed into the last entry abandons the parse.
    p.states[++top] = static_cast<int16_t>(S);
    if (top >= kStackSize - 1) return 1;
    if constexpr (S == kAcceptState) {
        return 0;
    } else {
        if constexpr (readsLookahead(s)) {
            if (yychar == kNoToken) column = columnOf(yychar = yylex());
            if (const int next = s.shift[column]) {
                p.values[top + 1] = yylval;
                yychar = kNoToken;
                // After an operand, a ')' or a newline the next state follows
                // at once, knowing that this one lies below it: a NUMBER or
                // VARIABLE alone becomes an exp over this state.
                if constexpr (s.shift[kNum] != 0)
                    if (column == kNum) return step<s.shift[kNum], S>(p, top, state, column, recovering);
                if constexpr (s.shift[kVar] != 0)
                    if (column == kVar) return step<s.shift[kVar], S>(p, top, state, column, recovering);
                if constexpr (s.shift[kClose] != 0)
                    if (column == kClose) return step<s.shift[kClose], S>(p, top, state, column, recovering);
                if constexpr (s.shift[kNl] != 0)
                    if (column == kNl) return step<s.shift[kNl], S>(p, top, state, column, recovering);
                state = next;
                return kGoOn;
            }
        }
        if constexpr (s.reduce != 0) {
            // Only a rule of one symbol has the state below in view.
            reduce<s.reduce, kRuleLength[s.reduce] == 1 ? Below : kUnknown>(p, top, state, recovering);
            return kGoOn;
        } else {
            return kSyntaxError;
        }
    }
}

}  // namespace

int yyparse() {
    Parse p;
    int top = -1;
    int state = 0;
    bool recovering = false;  // a faulty line waits for its newline
    int column = kOther;      // of yychar, while a token is read
    yynerrs = 0;
    yychar = kNoToken;

    // Each state's code ends in a jump of its own to the next state's code,
    // so the processor learns the successors of every state apart.
    // clang-format off
    static const void* const kAt[32] = {
        &&at0,  &&at1,  &&at2,  &&at3,  &&at4,  &&at5,  &&at6,  &&at7,  &&at8,  &&at9,  &&at10,
        &&at11, &&at12, &&at13, &&at14, &&at15, &&at16, &&at17, &&at18, &&at19, &&at20, &&at21,
        &&at22, &&at23, &&at24, &&at25, &&at26, &&at27, &&at28, &&at29, &&at30, &&at31};
    int outcome;
    goto *kAt[state];
#define FORMULATINT_STATE(n)                                  \
    at##n:                                                    \
    outcome = step<n>(p, top, state, column, recovering);     \
    if (outcome == kGoOn) goto *kAt[state];                   \
    goto stopped;
    FORMULATINT_STATE(0) FORMULATINT_STATE(1) FORMULATINT_STATE(2) FORMULATINT_STATE(3)
    FORMULATINT_STATE(4) FORMULATINT_STATE(5) FORMULATINT_STATE(6) FORMULATINT_STATE(7)
    FORMULATINT_STATE(8) FORMULATINT_STATE(9) FORMULATINT_STATE(10) FORMULATINT_STATE(11)
    FORMULATINT_STATE(12) FORMULATINT_STATE(13) FORMULATINT_STATE(14) FORMULATINT_STATE(15)
    FORMULATINT_STATE(16) FORMULATINT_STATE(17) FORMULATINT_STATE(18) FORMULATINT_STATE(19)
    FORMULATINT_STATE(20) FORMULATINT_STATE(21) FORMULATINT_STATE(22) FORMULATINT_STATE(23)
    FORMULATINT_STATE(24) FORMULATINT_STATE(25) FORMULATINT_STATE(26) FORMULATINT_STATE(27)
    FORMULATINT_STATE(28) FORMULATINT_STATE(29) FORMULATINT_STATE(30) FORMULATINT_STATE(31)
#undef FORMULATINT_STATE

stopped:
    if (outcome != kSyntaxError) return outcome;

    // Syntax error: report the line once, drop it and skip to its newline.
    if (!recovering) {
        ++yynerrs;
        yyerror("parse error");
    } else {
        if (yychar == 0) return 1;  // the text ended inside the faulty line
        yychar = kNoToken;          // drop the token and read the next
    }
    recovering = true;
    while (p.states[top] != kLineStart) {
        if (top == 0) return 1;
        --top;
    }
    p.values[top + 1] = yylval;
    state = kErrorSkipped;
    goto *kAt[state];
    // clang-format on
}

void yyerror(const char*) {}

double pParseString(const char* text) {
    parseWorkStr = text;
    gParseErr = static_cast<int16_t>(yyparse());
    return parseRes;
}

}  // namespace formulatint
