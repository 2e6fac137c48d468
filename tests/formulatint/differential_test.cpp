// The module's hand-tabled parser, and the replay of what it recorded,
// against a parser that Bison generates from the grammar and precedence
// table (reference_grammar.y), both running on an engine, with the module's
// scanner and symbol table. Each generated text is parsed by both from the
// same saved engine; they must return the
// same value and leave the same engine behind (parse result, error count,
// lookahead, variables, records, generator state, token value, the place
// in the text where the scanner stopped), and call the built-in functions
// with the same arguments in the same order.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine_state.h"
#include "reference_grammar.hpp"
#include "text_generator.h"

namespace formulatint::test {
namespace {

// Every call of a built-in function, in order: which one and its argument.
std::vector<std::pair<int, uint64_t>> g_calls;
MathFn g_builtin[9];

template <int I>
double logged(Engine& e, double x) {
    g_calls.emplace_back(I, bits(x));
    return g_builtin[I](e, x);
}
constexpr MathFn kLogged[9] = {logged<0>, logged<1>, logged<2>, logged<3>, logged<4>,
                               logged<5>, logged<6>, logged<7>, logged<8>};

// A freshly loaded table whose function records call through the log.
void load_logged_table(Engine& e) {
    load_table(e);
    int i = 0;
    for (symrec* s = e.newest_record; s; s = s->next)
        if (s->kind == TOK_FUNCTION) {
            g_builtin[i] = s->value.fnctptr;
            s->value.fnctptr = kLogged[i++];
        }
    ASSERT_EQ(i, 9);
}

struct Outcome {
    double value;
    std::vector<std::pair<int, uint64_t>> calls;
};

template <class Parse>
Outcome run(Engine& e, const std::string& text, Parse parse) {
    g_calls.clear();
    Outcome o;
    o.value = parse(e, text.c_str());
    o.calls = g_calls;
    return o;
}

struct Tally {
    int texts = 0, clean = 0, faulty = 0, abandoned = 0;
    int replayed = 0, replayed_faulty = 0, replayed_abandoned = 0;
};

// Parses text with both parsers from the engine as it is and leaves it as
// the module's parser left it (pParseString, or what `parse` calls).
template <class Parse = double (*)(Engine&, const char*)>
void compare(Engine& e, const std::string& text, Tally& tally, Parse parse = pParseString) {
    const Engine before = e;
    const Outcome ref = run(e, text, reference_parse_string);
    const Engine after_ref = e;
    e = before;
    const Outcome mine = run(e, text, parse);

    const std::string where = "text \"" + shown(text) + "\"";
    ASSERT_EQ(bits(mine.value), bits(ref.value)) << where << ": " << mine.value << " vs " << ref.value;
    ASSERT_EQ(differences(e, after_ref), "") << where;
    ASSERT_EQ(mine.calls, ref.calls) << where;

    ++tally.texts;
    if (e.parse_error) ++tally.abandoned;
    else if (e.error_count) ++tally.faulty;
    else ++tally.clean;
}

// Runs count texts from make, starting over from a fresh table every
// restart texts so that both an empty and a used-up pool are covered.
template <class Make>
Tally run_texts(int count, int restart, Make make) {
    Tally tally;
    Engine e;
    for (int i = 0; i < count; ++i) {
        if (i % restart == 0) load_logged_table(e);
        compare(e, make(), tally);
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

// A few names of forty, each new until the pool is used up, in lines.
std::string new_names(TextGenerator& gen, int& serial) {
    std::string text;
    const int names = 1 + gen.below(4);
    for (int i = 0; i < names; ++i) {
        text += "n" + std::to_string(serial++ % 40) + gen.pick({"=1", "+", "=rnd(2)+", "\n", ""});
        if (gen.chance(0.3)) text += gen.expression(2);
    }
    return text + (gen.chance(0.9) ? "\n" : "");
}

// Fourteen and more distinct new names: the pool runs out inside texts,
// with the names before and after the last free record in the same line.
TEST(FormulatintDifferential, PoolRunningOut) {
    TextGenerator gen(99);
    int serial = 0;
    const Tally t = run_texts(3000, 10, [&] { return new_names(gen, serial); });
    EXPECT_GT(t.faulty + t.abandoned, 100);
}

// Texts evaluated again and again, as math_color evaluates its three: each
// of three slots keeps a text for a while, evaluated several times in a
// row, and between evaluations the driver's variables change. Every
// evaluation after the first that left a tape is a replay, compared like a
// parse with the generated parser: value, whole engine, built-in calls.
template <class Make>
Tally run_replayed(int count, int restart, uint32_t seed, Make make) {
    TextGenerator gen(seed);
    Tally tally;
    Engine e;
    std::string texts[3];
    const double odd[] = {0.0, -0.0, 1e-310, -1e308, INFINITY, -INFINITY, NAN, -NAN, 255, 0.5};
    for (int i = 0; i < count;) {
        if (i % restart == 0) {
            load_logged_table(e);
            for (auto& t : texts) t.clear();
        }
        const int slot = gen.below(3);
        if (texts[slot].empty() || gen.chance(0.3)) {
            texts[slot] = make();
            forget_tape(e, slot);
        }
        for (int again = 1 + gen.below(4); again > 0 && i < count; --again, ++i) {
            for (const char* name : {"x", "y", "r", "g", "b"})
                *getSymPtr(e, name) = gen.chance(0.3) ? gen.pick(odd) : gen.below(256);
            const bool replays = e.replay.tapes[slot].state == Tape::kReady;
            compare(e, texts[slot], tally,
                    [slot](Engine& engine, const char* text) { return evaluate(engine, slot, text); });
            if (::testing::Test::HasFatalFailure()) return tally;
            if (replays) {
                ++tally.replayed;
                if (e.parse_error) ++tally.replayed_abandoned;
                else if (e.error_count) ++tally.replayed_faulty;
            }
        }
    }
    return tally;
}

// Token soup and edited lines, faulty and abandoned ones among them.
TEST(FormulatintDifferential, ReplayedSoupAndLines) {
    TextGenerator gen(515);
    bool soup = false;
    const Tally t = run_replayed(80000, 500, 5150, [&] { return (soup = !soup) ? gen.soup() : gen.structured(); });
    EXPECT_GT(t.replayed, 40000);
    EXPECT_GT(t.replayed_faulty, 20000);
    EXPECT_GT(t.replayed_abandoned, 4000);
}

// NaNs of both signs, infinities, zeros of both signs and denormals in the
// variables, where the order of the operands of every sum and product shows.
TEST(FormulatintDifferential, ReplayedWithOddValues) {
    TextGenerator gen(919);
    const Tally t = run_replayed(20000, 1000, 9190, [&] {
        std::string text = gen.pixel_expression(1 + gen.below(4));
        if (gen.chance(0.3)) text += "\n" + gen.pixel_expression(2);
        return text + "\n";
    });
    EXPECT_GT(t.replayed, 10000);
}

// Deep texts: those with few steps (open parentheses, functions and
// assignments pending at the limit) replay their abandonment; the others
// do not fit a tape and are parsed in full every time.
TEST(FormulatintDifferential, ReplayedNestingAroundTheStackLimit) {
    TextGenerator gen(717);
    const Tally t = run_replayed(1500, 60, 7170, [&] { return gen.deep(); });
    EXPECT_GT(t.replayed_abandoned, 300);
    EXPECT_GT(t.abandoned - t.replayed_abandoned, 300);
}

// New names until the pool is used up, in texts evaluated again: a text
// that made a record is recorded again, and names that get none keep
// failing the same way.
TEST(FormulatintDifferential, ReplayedWhileThePoolRunsOut) {
    TextGenerator gen(818);
    int serial = 0;
    const Tally t = run_replayed(6000, 40, 8180, [&] { return new_names(gen, serial); });
    EXPECT_GT(t.replayed, 2000);
    EXPECT_GT(t.replayed_faulty + t.replayed_abandoned, 1000);
}

}  // namespace
}  // namespace formulatint::test
