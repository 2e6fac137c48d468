// The lower half of the expression language: the scanner yylex with its
// number reader getFVal, the symbol table (a fixed pool of 32 records in one
// list, newest first) and the module's own built-ins rnd, abs and sig.
//
// The scanner runs for every token of every expression at every pixel, so
// it allocates nothing, classifies characters through one table and finds
// names by a walk from the newest record that compares a name's length and
// first character, kept in each record, before the rest of it. A name that
// gets no record (too long, or new when the pool is used up) is a token no
// rule takes; an engine's diagnostic hook hears why.

#include <stddef.h>

#include "formulatint_internal.h"
#include "portable_math.h"

namespace formulatint {

namespace {

constexpr double kRandomScale = 4.656612873077393e-10;  // 2^-31, exactly

// Character classes by ASCII code, independent of any locale.
enum : uint8_t { kBlank = 1, kDigit = 2, kDot = 4, kLetter = 8 };

constexpr struct CharClasses {
    uint8_t of[256] = {};
    constexpr CharClasses() {
        of[uint8_t{' '}] = of[uint8_t{'\t'}] = kBlank;
        of[uint8_t{'.'}] = kDot;
        for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = kLetter;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = kLetter;
    }
} kChar;

inline uint8_t class_of(char c) { return kChar.of[static_cast<unsigned char>(c)]; }
inline bool is_digit(char c) { return class_of(c) & kDigit; }

// Where the blanks at p end, and where the name that starts at p ends.
inline const char* skip_blanks(const char* p) {
    while (class_of(*p) & kBlank) ++p;
    return p;
}
inline const char* name_end(const char* p) {
    do ++p;
    while (class_of(*p) & (kLetter | kDigit));
    return p;
}

// Exponent digits beyond this no longer change a result: scaling by ten or
// a tenth reaches zero or infinity from any mantissa in fewer steps.
constexpr uint32_t kExponentCap = 100000;

// A function of one double as a built-in, which gets the engine as well.
template <double (*F)(double)>
double builtin(Engine&, double x) {
    return F(x);
}

const struct {
    const char* name;
    MathFn fn;
} arith_fncts[] = {
    // Correctly rounded, so the same on every platform (portable_math.h).
    {"sin", builtin<planefx::portable_math::sin>},
    {"cos", builtin<planefx::portable_math::cos>},
    {"atan", builtin<planefx::portable_math::atan>},
    {"ln", builtin<planefx::portable_math::log>},
    {"exp", builtin<planefx::portable_math::exp>},
    {"sqrt", builtin<planefx::portable_math::sqrt>},
    {"rnd", cdrand},
    {"abs", builtin<ccabs>},
    {"sig", builtin<csig>},
    {nullptr, nullptr},
};

constexpr int kLibraryFunctions = 6;  // the first rows: sin to sqrt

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
[[gnu::noinline]] symrec* new_variable(Engine& e, const char* name, int length) {
    char copy[kNameMax + 1];
    for (int i = 0; i < length; ++i) copy[i] = name[i];
    copy[length] = 0;
    return putsym(e, copy, TOK_VARIABLE);
}

// A name that gets no record, told to the hook.
[[gnu::noinline, gnu::cold]] int unusable_name(Engine& e, const char* name, const char* end, Diagnostic::Kind why) {
    // Texts are far shorter than 2^31 characters.
    const Diagnostic d = {why, static_cast<int32_t>(name - e.text), static_cast<int32_t>(end - name), TOK_UNUSABLE_NAME,
                          0};
    tell(e, d);
    return TOK_UNUSABLE_NAME;
}

}  // namespace

int yylex(Engine& e) {
    const char* p = skip_blanks(e.cursor);
    const char c = *p;
    if (c == 0) {
        e.cursor = p;  // stay on the terminator: every later call ends too
        return 0;
    }
    if (class_of(c) & (kDigit | kDot)) {
        e.cursor = p + getFVal(p, &e.token_value.val);
        return TOK_NUMBER;
    }
    if (class_of(c) & kLetter) {
        const char* name = p;
        p = name_end(p);
        e.cursor = p;
        // The whole name is consumed even when it is too long for a record.
        const ptrdiff_t length = p - name;
        if (length > kNameMax) return unusable_name(e, name, p, Diagnostic::kNameTooLong);
        symrec* s = findsym(e, name, static_cast<int>(length));
        if (!s) s = new_variable(e, name, static_cast<int>(length));
        if (!s) return unusable_name(e, name, p, Diagnostic::kPoolUsedUp);
        e.token_value.tptr = s;
        return s->kind;
    }
    e.cursor = p + 1;
    return static_cast<unsigned char>(c);
}

const char* token_start(const char* text, const char* end) {
    for (const char* p = text;;) {
        const char* start = skip_blanks(p);
        const char c = *start;
        if (c == 0 || start >= end) return start;
        double ignored;
        if (class_of(c) & (kDigit | kDot)) p = start + getFVal(start, &ignored);
        else if (class_of(c) & kLetter) p = name_end(start);
        else p = start + 1;
        if (p >= end) return start;
    }
}

int16_t getFVal(const char* text, double* value) {
    // Positions are 16-bit: read at most that far. The terminator fits no
    // phase, so every phase stops at it and nothing beyond it is read.
    constexpr int16_t length = INT16_MAX;

    // Unsigned accumulators: digit groups beyond 32 bits wrap instead of
    // overflowing; within 2147483647 and nine fraction digits they are exact.
    uint32_t int_part = 0, fraction = 0, scale = 1, exponent = 0;
    bool mantissa_digits = false, exponent_digits = false, negative = false;
    int16_t pos = 0;

    for (; pos < length && is_digit(text[pos]); ++pos) {
        int_part = int_part * 10 + static_cast<uint32_t>(text[pos] - '0');
        mantissa_digits = true;
    }
    if (pos < length && text[pos] == '.') {
        for (++pos; pos < length && is_digit(text[pos]); ++pos) {
            fraction = fraction * 10 + static_cast<uint32_t>(text[pos] - '0');
            scale *= 10;
            mantissa_digits = true;
        }
    }
    if (pos < length && (text[pos] == 'e' || text[pos] == 'E')) {
        // The 'e' belongs to the literal whatever follows; signs count only
        // before the first digit, and one '-' among them makes it negative.
        for (++pos; pos < length; ++pos) {
            char c = text[pos];
            if (is_digit(c)) {
                if (exponent <= kExponentCap) exponent = exponent * 10 + static_cast<uint32_t>(c - '0');
                exponent_digits = true;
            } else if (!exponent_digits && (c == '+' || c == '-')) {
                negative = negative || c == '-';
            } else {
                break;
            }
        }
    }

    if (!mantissa_digits) {
        *value = 0.0;  // '.', '.x', '.e5': a number, but one without digits
        return pos;
    }
    double v = static_cast<double>(fraction) / static_cast<double>(scale);
    v = static_cast<double>(int_part) + v;
    // Repeated scaling, not a power: '3e-1' is 0.30000000000000004. Zero,
    // infinity and NaN no longer change, so the loop may stop there.
    const double factor = negative ? 0.1 : 10.0;
    for (; exponent > 0 && v != 0.0 && v - v == 0.0; --exponent) v *= factor;
    *value = v;
    return pos;
}

void init_table(Engine& e) {
    forget_tapes(e);
    e.newest_record = nullptr;
    e.records_used = 0;
    for (int i = 0; arith_fncts[i].name; ++i) {
        symrec* s = putsym(e, arith_fncts[i].name, TOK_FUNCTION);
        s->value.fnctptr = arith_fncts[i].fn;
        s->assigned = true;
    }
    for (int i = 0; arith_syms[i].name; ++i) {
        symrec* s = putsym(e, arith_syms[i].name, TOK_VARIABLE);
        s->value.var = arith_syms[i].value;
        s->assigned = true;  // the driver's variables and the constants hold their values
    }
}

BuiltinKind builtin_kind(MathFn f) {
    if (f == arith_fncts[0].fn) return kBuiltinSin;
    if (f == arith_fncts[1].fn) return kBuiltinCos;
    if (f == builtin<planefx::portable_math::sqrt>) return kBuiltinSqrt;
    for (int i = 0; i < kLibraryFunctions; ++i)
        if (f == arith_fncts[i].fn) return kBuiltinLibrary;
    if (f == builtin<ccabs>) return kBuiltinAbs;
    if (f == builtin<csig>) return kBuiltinSig;
    return kBuiltinOther;
}

namespace {

uint16_t key_of(const char* name, int length) {
    return static_cast<uint16_t>(length << 8 | static_cast<unsigned char>(name[0]));
}

}  // namespace

symrec* putsym(Engine& e, const char* name, int kind) {
    // Neither the pool nor a record's name field may be overrun.
    if (e.records_used >= kPoolSize) return nullptr;
    int length = 0;
    while (name[length] != 0)
        if (++length > kNameMax) return nullptr;
    forget_tapes(e);
    symrec* s = &e.records[e.records_used++];
    strcpy123(s->name, name);
    s->kind = static_cast<int16_t>(kind);
    s->key = key_of(name, length);
    s->value.var = 0.0;  // all eight bytes zero, also for a function record
    s->assigned = false;
    s->next = e.newest_record;
    e.newest_record = s;
    return s;
}

symrec* findsym(Engine& e, const char* name, int length) {
    const uint16_t key = key_of(name, length);
    for (symrec* s = e.newest_record; s; s = s->next) {
        if (s->key != key) continue;
        int i = 1;
        while (i < length && s->name[i] == name[i]) ++i;
        if (i >= length) return s;
    }
    return nullptr;
}

void assign_first(Engine& e, symrec& variable) {
    variable.assigned = true;
    forget_tapes(e);
}

symrec* getsym(Engine& e, const char* name) {
    // No record holds a longer name (putsym refuses them).
    int length = 0;
    while (name[length] != 0)
        if (++length > kNameMax) return nullptr;
    return findsym(e, name, length);
}

double* getSymPtr(Engine& e, const char* name) {
    symrec* s = getsym(e, name);
    return s ? &s->value.var : nullptr;
}

double cdrand(Engine& e, double x) {
    e.random_state = e.random_state * 1103515245u + 12345u;
    const uint32_t k = e.random_state % 2147483647u;
    return (x * static_cast<double>(k)) * kRandomScale;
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
