// The module's hand-tabled parser against a parser that Bison generates from
// the grammar and precedence table (reference_grammar.y), both reading
// through the module's scanner and symbol table. Each generated text is
// parsed by both from the same saved state; they must return the same
// value, parse result and error count, leave the same variables, records,
// generator state and token value, stop at the same place in the text and
// call the built-in functions with the same arguments in the same order.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine_state.h"
#include "reference_grammar.hpp"

namespace formulatint::test {
namespace {

// Every call of a built-in function, in order: which one and its argument.
std::vector<std::pair<int, uint64_t>> g_calls;
MathFn g_builtin[9];

template <int I>
double logged(double x) {
    g_calls.emplace_back(I, bits(x));
    return g_builtin[I](x);
}
constexpr MathFn kLogged[9] = {logged<0>, logged<1>, logged<2>, logged<3>, logged<4>,
                               logged<5>, logged<6>, logged<7>, logged<8>};

// A freshly loaded table whose function records call through the log.
void fresh_logged_table() {
    fresh_table();
    int i = 0;
    for (symrec* s = sym_table; s; s = s->next)
        if (s->kind == TOK_FUNCTION) {
            g_builtin[i] = s->value.fnctptr;
            s->value.fnctptr = kLogged[i++];
        }
    ASSERT_EQ(i, 9);
}

struct Outcome {
    double value;
    int result;
    int errors;
    long consumed;  // how far the scanner got
    EngineState state;
    std::vector<std::pair<int, uint64_t>> calls;
};

template <class Parse>
Outcome run(const std::string& text, Parse parse) {
    g_calls.clear();
    Outcome o;
    o.value = parse(text.c_str(), &o.result, &o.errors);
    o.consumed = parseWorkStr - text.c_str();
    o.state = EngineState::save();
    o.calls = g_calls;
    return o;
}

struct Tally {
    int texts = 0, clean = 0, faulty = 0, abandoned = 0;
};

// Parses text with both parsers from the current state and leaves the state
// as the module's parser left it.
void compare(const std::string& text, Tally& tally) {
    const EngineState before = EngineState::save();
    const Outcome mine = run(text, [](const char* t, int* result, int* errors) {
        double v = pParseString(t);
        *result = gParseErr;
        *errors = yynerrs;
        return v;
    });
    before.restore();
    const Outcome ref =
        run(text, [](const char* t, int* result, int* errors) { return reference_parse_string(t, result, errors); });

    const std::string where = "text \"" + shown(text) + "\"";
    ASSERT_TRUE(same_double(mine.value, ref.value)) << where << ": " << mine.value << " vs " << ref.value;
    ASSERT_EQ(mine.result, ref.result) << where;
    ASSERT_EQ(mine.errors, ref.errors) << where;
    ASSERT_EQ(mine.consumed, ref.consumed) << where;
    ASSERT_EQ(mine.state.differences(ref.state), "") << where;
    ASSERT_EQ(mine.calls, ref.calls) << where;

    mine.state.restore();
    ++tally.texts;
    if (mine.result) ++tally.abandoned;
    else if (mine.errors) ++tally.faulty;
    else ++tally.clean;
}

// Pieces of texts, weighted towards what the grammar uses but with every
// kind of token the scanner can make.
class TextGenerator {
public:
    explicit TextGenerator(uint32_t seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(static_cast<int>(N))];
    }

    std::string number() {
        static const char* const odd[] = {"3e-1",       "1e-3",         "1e",    "1e-",    "1e+",    "2e--3",
                                          "1e+-5",      "5.",           ".5",    "5.e3",   ".",      ".e5",
                                          "1.2.3",      "0x1F",         "1e5e3", "1e400",  "1e-400", "2.5e00",
                                          "4294967296", "0.0000000001", "1E2",   "7e-330", "0"};
        if (chance(0.3)) return pick(odd);
        std::string s = std::to_string(below(chance(0.2) ? 2147483647 : 100));
        if (chance(0.3)) s += "." + std::to_string(below(1000));
        if (chance(0.15)) s += std::string(chance(0.5) ? "e" : "e-") + std::to_string(below(12));
        return s;
    }

    std::string variable() {
        static const char* const names[] = {"x",  "y",  "r",  "g",  "b",    "pi",   "e",  "frame", "width", "height",
                                            "a",  "t",  "b1", "PI", "sin2", "sine", "q",  "n9",    "v",     "w",
                                            "u1", "u2", "u3", "u4", "u5",   "u6",   "u7", "u8",    "u9",    "zz"};
        if (chance(0.02)) return std::string(31, 'k');             // the longest name that fits
        if (chance(0.02)) return std::string(32 + below(8), 'm');  // too long for a record
        return pick(names);
    }

    std::string function() {
        static const char* const names[] = {"sin", "cos", "atan", "ln", "exp", "sqrt", "rnd", "rnd", "abs", "sig"};
        return pick(names);
    }

    std::string junk() {
        static const char* const junk[] = {";", ",",    "%",    "\r",   "_", "@",  "#",
                                           "!", "\x80", "\xff", "\x01", "[", "\"", "~"};
        return pick(junk);
    }

    std::string blank() { return chance(0.5) ? "" : chance(0.8) ? " " : chance(0.5) ? "\t" : "  \t "; }

    // Any token of the scanner, in no particular order.
    std::string soup() {
        std::string text;
        const int tokens = below(30);
        static const char* const single[] = {"+", "-", "*", "/", "^", "=", "(", ")", "\n", "(", ")", "\n", "-"};
        for (int i = 0; i < tokens; ++i) {
            switch (below(10)) {
            case 0:
            case 1: text += number(); break;
            case 2:
            case 3: text += variable(); break;
            case 4: text += function(); break;
            case 5: text += junk(); break;
            default: text += pick(single); break;
            }
            text += blank();
        }
        if (chance(0.8)) text += "\n";
        return text;
    }

    std::string expression(int depth) {
        const int choice = depth <= 0 ? below(2) : below(9);
        switch (choice) {
        case 0: return number();
        case 1: return variable();
        case 2: return variable() + blank() + "=" + blank() + expression(depth - 1);
        case 3: return function() + "(" + blank() + expression(depth - 1) + ")";
        case 4: return "-" + expression(depth - 1);
        case 5: return "(" + expression(depth - 1) + ")";
        default: {
            static const char* const ops[] = {"+", "-", "*", "/", "^"};
            return expression(depth - 1) + blank() + pick(ops) + blank() + expression(depth - 1);
        }
        }
    }

    // Well-formed lines, then a few edits that break some of them.
    std::string structured() {
        std::string text;
        const int lines = 1 + below(4);
        for (int i = 0; i < lines; ++i) {
            if (chance(0.1)) text += blank();
            else text += expression(below(6));
            text += "\n";
        }
        if (chance(0.6)) {
            const int edits = 1 + below(3);
            for (int i = 0; i < edits && !text.empty(); ++i) {
                const size_t at = static_cast<size_t>(below(static_cast<int>(text.size())));
                switch (below(4)) {
                case 0: text.erase(at, 1); break;
                case 1: text.insert(at, chance(0.5) ? junk() : std::string(1, "+-*/^=()\n"[below(9)])); break;
                case 2: text[at] = "+-*/^=()\n;x1"[below(12)]; break;
                default: text.insert(at, variable() + "="); break;
                }
            }
        }
        return text;
    }

    // Nesting that ends just below, at and just above the parse stack limit.
    std::string deep() {
        struct Unit {
            const char* text;
            int entries;  // parse stack entries each repetition holds
        };
        static const Unit units[] = {{"(", 1}, {"-", 1}, {"sin(", 2}, {"a=", 2}, {"1+(", 3}, {"2*-", 3}, {"(-", 2}};
        const Unit& u = pick(units);
        // Two entries start the text; a push into entry 2048 abandons.
        const int target = 2040 + below(14);
        const int repeats = (target - 2) / u.entries + below(2);
        std::string text = chance(0.5) ? "c=" + std::to_string(below(100)) + "\n" : "";
        for (int i = 0; i < repeats; ++i) text += u.text;
        switch (below(5)) {
        case 0: break;
        case 1: text += "\n"; break;
        case 2: text += "1"; break;
        case 3: text += "rnd(1)" + std::string(static_cast<size_t>(repeats), ')') + "\n"; break;
        default: text += "1" + std::string(static_cast<size_t>(repeats), ')') + "\n2\n"; break;
        }
        return text;
    }

private:
    std::mt19937 rng_;
};

// Runs count texts from make, starting over from a fresh table every
// restart texts so that both an empty and a used-up pool are covered.
template <class Make>
Tally run_texts(int count, int restart, Make make) {
    Tally tally;
    for (int i = 0; i < count; ++i) {
        if (i % restart == 0) fresh_logged_table();
        compare(make(), tally);
        if (::testing::Test::HasFatalFailure()) break;
    }
    return tally;
}

TEST(FormulatintDifferential, TokenSoup) {
    TextGenerator gen(20240601);
    const Tally t = run_texts(100000, 400, [&] { return gen.soup(); });
    EXPECT_GT(t.clean, 1000);
    EXPECT_GT(t.faulty, 1000);
    EXPECT_GT(t.abandoned, 1000);
}

TEST(FormulatintDifferential, StructuredAndEditedLines) {
    TextGenerator gen(777);
    const Tally t = run_texts(80000, 300, [&] { return gen.structured(); });
    EXPECT_GT(t.clean, 1000);
    EXPECT_GT(t.faulty, 1000);
    EXPECT_GT(t.abandoned, 1000);
}

TEST(FormulatintDifferential, NestingAroundTheStackLimit) {
    TextGenerator gen(4242);
    const Tally t = run_texts(1500, 50, [&] { return gen.deep(); });
    EXPECT_GT(t.clean + t.faulty, 50);
    EXPECT_GT(t.abandoned, 50);
}

// Fourteen and more distinct new names: the pool runs out inside texts,
// with the names before and after the last free record in the same line.
TEST(FormulatintDifferential, PoolRunningOut) {
    TextGenerator gen(99);
    int serial = 0;
    const Tally t = run_texts(3000, 10, [&] {
        std::string text;
        const int names = 1 + gen.below(4);
        for (int i = 0; i < names; ++i) {
            text += "n" + std::to_string(serial++ % 40) + gen.pick({"=1", "+", "=rnd(2)+", "\n", ""});
            if (gen.chance(0.3)) text += gen.expression(2);
        }
        return text + (gen.chance(0.9) ? "\n" : "");
    });
    EXPECT_GT(t.faulty + t.abandoned, 100);
}

}  // namespace
}  // namespace formulatint::test
