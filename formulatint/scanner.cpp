// The lower half of the expression language: the scanner yylex with its
// number reader getFVal, the symbol table (a fixed pool of 32 records in one
// list, newest first) and the module's own built-ins rnd, abs and sig.
//
// The scanner runs for every token of every expression at every pixel, so
// it allocates nothing, classifies characters through one table and finds
// names by a walk from the newest record that compares a name's length and
// first character, kept in each record, before the rest of it.

#include <math.h>
#include <stddef.h>

#include "formulatint_internal.h"

namespace formulatint {

symrec symrecMem[kPoolSize];
int16_t symCounter = 0;
symrec* sym_table = nullptr;
uint32_t a123 = 1;
const double crrmax = 4.656612873077393e-10;  // 2^-31, exactly
TokenValue yylval = {0.0};
const char* parseWorkStr = nullptr;

namespace {

// Character classes by ASCII code, independent of any locale.
enum : uint8_t { kBlank = 1, kDigit = 2, kDot = 4, kLetter = 8 };

constexpr struct CharClasses {
    uint8_t of[256] = {};
    constexpr CharClasses() {
        of[' '] = of['\t'] = kBlank;
        of['.'] = kDot;
        for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = kLetter;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = kLetter;
    }
} kChar;

inline uint8_t classOf(char c) { return kChar.of[static_cast<unsigned char>(c)]; }
inline bool isDigit(char c) { return classOf(c) & kDigit; }

// Exponent digits beyond this no longer change a result: scaling by ten or
// a tenth reaches zero or infinity from any mantissa in fewer steps.
constexpr uint32_t kExponentCap = 100000;

const struct {
    const char* name;
    MathFn fn;
} arith_fncts[] = {
    {"sin", sin},   {"cos", cos},    {"atan", atan}, {"ln", log},   {"exp", exp},
    {"sqrt", sqrt}, {"rnd", cdrand}, {"abs", ccabs}, {"sig", csig}, {nullptr, nullptr},
};

// Ten-digit constants, not the full-precision values: expressions written
// against them expect exactly these doubles.
const struct {
    const char* name;
    double value;
} arith_syms[] = {
    {"x", 0.0}, {"y", 0.0}, {"frame", 0.0},      {"width", 0.0},     {"height", 0.0}, {"r", 0.0},
    {"g", 0.0}, {"b", 0.0}, {"pi", 3.141592653}, {"e", 2.718281828}, {nullptr, 0.0},
};

}  // namespace

namespace {

// Kept out of yylex, whose common path then saves no registers for it.
[[gnu::noinline]] symrec* newVariable(const char* name, int length) {
    char copy[kNameMax + 1];
    for (int i = 0; i < length; ++i) copy[i] = name[i];
    copy[length] = 0;
    return putsym(copy, TOK_VARIABLE);
}

}  // namespace

int yylex() {
    const char* p = parseWorkStr;
    char c;
    do {
        c = *p++;
    } while (classOf(c) & kBlank);

    if (c == 0) {
        parseWorkStr = p - 1;  // stay on the terminator: every later call ends too
        return 0;
    }
    --p;
    if (classOf(c) & (kDigit | kDot)) {
        parseWorkStr = p + getFVal(p, &yylval.val);
        return TOK_NUMBER;
    }
    if (classOf(c) & kLetter) {
        const char* name = p;
        do ++p;
        while (classOf(*p) & (kLetter | kDigit));
        parseWorkStr = p;
        // The whole name is consumed even when it is too long for a record.
        const ptrdiff_t length = p - name;
        if (length > kNameMax) return TOK_UNUSABLE_NAME;
        symrec* s = findsym(name, static_cast<int>(length));
        if (!s) s = newVariable(name, static_cast<int>(length));
        if (!s) return TOK_UNUSABLE_NAME;  // the pool is used up
        yylval.tptr = s;
        return s->kind;
    }
    parseWorkStr = p + 1;
    return static_cast<unsigned char>(c);
}

int16_t getFVal(const char* text, double* value) {
    // Positions are 16-bit: read at most that far. The terminator fits no
    // phase, so every phase stops at it and nothing beyond it is read.
    constexpr int16_t length = INT16_MAX;

    // Unsigned accumulators: digit groups beyond 32 bits wrap instead of
    // overflowing; within 2147483647 and nine fraction digits they are exact.
    uint32_t intPart = 0, fraction = 0, scale = 1, exponent = 0;
    bool mantissaDigits = false, exponentDigits = false, negative = false;
    int16_t pos = 0;

    for (; pos < length && isDigit(text[pos]); ++pos) {
        intPart = intPart * 10 + static_cast<uint32_t>(text[pos] - '0');
        mantissaDigits = true;
    }
    if (pos < length && text[pos] == '.') {
        for (++pos; pos < length && isDigit(text[pos]); ++pos) {
            fraction = fraction * 10 + static_cast<uint32_t>(text[pos] - '0');
            scale *= 10;
            mantissaDigits = true;
        }
    }
    if (pos < length && (text[pos] == 'e' || text[pos] == 'E')) {
        // The 'e' belongs to the literal whatever follows; signs count only
        // before the first digit, and one '-' among them makes it negative.
        for (++pos; pos < length; ++pos) {
            char c = text[pos];
            if (isDigit(c)) {
                if (exponent <= kExponentCap) exponent = exponent * 10 + static_cast<uint32_t>(c - '0');
                exponentDigits = true;
            } else if (!exponentDigits && (c == '+' || c == '-')) {
                negative = negative || c == '-';
            } else {
                break;
            }
        }
    }

    if (!mantissaDigits) {
        *value = 0.0;  // '.', '.x', '.e5': a number, but one without digits
        return pos;
    }
    double v = static_cast<double>(fraction) / static_cast<double>(scale);
    v = static_cast<double>(intPart) + v;
    // Repeated scaling, not a power: '3e-1' is 0.30000000000000004. Zero,
    // infinity and NaN no longer change, so the loop may stop there.
    const double factor = negative ? 0.1 : 10.0;
    for (; exponent > 0 && v != 0.0 && v - v == 0.0; --exponent) v *= factor;
    *value = v;
    return pos;
}

void init_table() {
    sym_table = nullptr;
    symCounter = 0;
    for (int i = 0; arith_fncts[i].name; ++i)
        putsym(arith_fncts[i].name, TOK_FUNCTION)->value.fnctptr = arith_fncts[i].fn;
    for (int i = 0; arith_syms[i].name; ++i) putsym(arith_syms[i].name, TOK_VARIABLE)->value.var = arith_syms[i].value;
}

namespace {

uint16_t keyOf(const char* name, int length) {
    return static_cast<uint16_t>(length << 8 | static_cast<unsigned char>(name[0]));
}

}  // namespace

symrec* putsym(const char* name, int kind) {
    // Neither the pool nor a record's name field may be overrun.
    if (symCounter >= kPoolSize) return nullptr;
    int length = 0;
    while (name[length] != 0)
        if (++length > kNameMax) return nullptr;
    symrec* s = &symrecMem[symCounter++];
    strcpy123(s->name, name);
    s->kind = static_cast<int16_t>(kind);
    s->key = keyOf(name, length);
    s->value.var = 0.0;  // all eight bytes zero, also for a function record
    s->next = sym_table;
    sym_table = s;
    return s;
}

symrec* findsym(const char* name, int length) {
    const uint16_t key = keyOf(name, length);
    for (symrec* s = sym_table; s; s = s->next) {
        if (s->key != key) continue;
        int i = 1;
        while (i < length && s->name[i] == name[i]) ++i;
        if (i >= length) return s;
    }
    return nullptr;
}

symrec* getsym(const char* name) {
    // No record holds a longer name (putsym refuses them).
    int length = 0;
    while (name[length] != 0)
        if (++length > kNameMax) return nullptr;
    return findsym(name, length);
}

double* getSymPtr(const char* name) {
    symrec* s = getsym(name);
    return s ? &s->value.var : nullptr;
}

double cdrand(double x) {
    a123 = a123 * 1103515245u + 12345u;
    const uint32_t k = a123 % 2147483647u;
    return (x * static_cast<double>(k)) * crrmax;
}

double ccabs(double x) { return x < 0 ? 0 - x : x; }

double csig(double x) {
    if (x < 0) return -1.0;
    if (x > 0) return 1.0;
    return 0.0;  // either zero, and NaN
}

int strcmp123(const char* first, const char* second) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(first ? first : "");
    const unsigned char* b = reinterpret_cast<const unsigned char*>(second ? second : "");
    for (; *a == *b; ++a, ++b)
        if (*a == 0) return 0;
    return *a < *b ? -1 : 1;
}

}  // namespace formulatint
