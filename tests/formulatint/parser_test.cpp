// The grammar: precedence, order of evaluation, the work an unexpected
// token still gets done, recovery, results and the parse stack limit.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine_state.h"

namespace formulatint::test {
namespace {

constexpr double kPrevious = 42.0;  // the value held from the parse before
const double kNaN = std::nan("");

struct Case {
    std::string text;
    double value;
    int result;                                                  // parse_error
    int errors;                                                  // error_count
    std::vector<std::pair<const char*, double>> variables = {};  // afterwards
};

void check(const std::vector<Case>& cases) {
    Engine e;
    for (const auto& c : cases) {
        load_table(e);
        e.last_result = kPrevious;
        const double v = pParseString(e, c.text.c_str());
        const std::string where = "text \"" + shown(c.text) + "\"";
        EXPECT_TRUE(same_double(v, c.value)) << where << ": " << v;
        EXPECT_EQ(e.parse_error, c.result) << where;
        EXPECT_EQ(e.error_count, c.errors) << where;
        for (const auto& [name, value] : c.variables) {
            const double* p = getSymPtr(e, name);
            ASSERT_NE(p, nullptr) << where << ": " << name;
            EXPECT_TRUE(same_double(*p, value)) << where << ": " << name << " = " << *p;
        }
    }
}

TEST(FormulatintGrammar, PrecedenceAndGrouping) {
    check({
        {"1+2*3\n", 7, 0, 0},
        {"-2^2\n", -4, 0, 0},
        {"2^3^2\n", 512, 0, 0},
        {"2^-1\n", 0.5, 0, 0},
        {"8/2/2\n", 2, 0, 0},
        {"8-2-2\n", 4, 0, 0},
        {"2*-3\n", -6, 0, 0},
        {"--3\n", 3, 0, 0},
        {"-2*3^2-1\n", -19, 0, 0},
        {"(1+2)*3\n", 9, 0, 0},
        {"2^(1+1)\n", 4, 0, 0},
        {"1-2+3\n", 2, 0, 0},
        {"12/3*2\n", 8, 0, 0},
        {"x=y=3\n", 3, 0, 0, {{"x", 3}, {"y", 3}}},
        {"2+x=3\n", 5, 0, 0, {{"x", 3}}},
        {"2*x=3+4\n", 14, 0, 0, {{"x", 7}}},
        {"(a=2)*a\n", 4, 0, 0, {{"a", 2}}},
        {"sqrt(16)+abs(-2)*sig(-5)\n", 2, 0, 0},
        {"2*pi\n", 2 * 3.141592653, 0, 0},
        {"pi=3\npi\n", 3, 0, 0, {{"pi", 3}}},
        {"e=e*2\n", 2 * 2.718281828, 0, 0, {{"e", 2 * 2.718281828}}},
        {"0/0\n", kNaN, 0, 0},
        {"1/0\n", INFINITY, 0, 0},
        {"-1/0\n", -INFINITY, 0, 0},
        {"ln(0)\n", -INFINITY, 0, 0},
        {"sqrt(-1)\n", std::sqrt(-1.0), 0, 0},
    });
}

// A variable is read once the token after its name is known, so side
// effects happen strictly from left to right.
TEST(FormulatintGrammar, LeftToRightEvaluation) {
    check({
        {"a=2\na+(a=3)\n", 5, 0, 0, {{"a", 3}}},
        {"a=2\n(a=3)+a\n", 6, 0, 0, {{"a", 3}}},
        {"rnd(1)-rnd(1)\n", 0.513870078139007091522216796875 - 0.1757413037121295928955078125, 0, 0},
        {"t=rnd(2)\nt\n", 2 * 0.513870078139007091522216796875, 0, 0},
    });
}

TEST(FormulatintGrammar, LinesAndResults) {
    check({
        {"1\n2\n", 2, 0, 0},
        {"1\n2+\n", 1, 0, 1},
        {"1+\n2+\n3\n", 3, 0, 2},
        {"\n", kPrevious, 0, 0},
        {" \t \n\n", kPrevious, 0, 0},
        {"", kPrevious, 0, 0},
        {"1+2", kPrevious, 1, 1},
        {"1\n2", 1, 1, 1},
        {"1\n  ", 1, 0, 0},  // a blank last line needs no newline
        {"1+(2\n3", kPrevious, 1, 2},
    });
}

TEST(FormulatintGrammar, SyntaxErrors) {
    check({
        {"sin x\n", kPrevious, 0, 1},
        {"sin(1,2)\n", kPrevious, 0, 1},
        {"1+2)\n", kPrevious, 0, 1},
        {"1\r\n", kPrevious, 0, 1},
        {"2x\n", kPrevious, 0, 1},
        {"2(3)\n", kPrevious, 0, 1},
        {"(1)(2)\n", kPrevious, 0, 1},
        {"sin=1\n", kPrevious, 0, 1},
        {"sine(1)\n", kPrevious, 0, 1},
        {"3=1\n", kPrevious, 0, 1},
        {"1+;;;)))\n", kPrevious, 0, 1},  // one report per faulty line
        {"1;\n2;\n5\n", 5, 0, 2},
        {"1.2.3\n", kPrevious, 0, 1},
    });
}

// Before an unexpected token is noticed, every pending operation whose
// operands are complete is carried out back to the innermost open
// parenthesis; the values are dropped but the side effects stay.
TEST(FormulatintGrammar, WorkDoneBeforeAnErrorIsNoticed) {
    check({
        {"a=1;a+1\n", kPrevious, 0, 1, {{"a", 1}}},
        {"a=(b=2+3;\n", kPrevious, 0, 1, {{"a", 0}, {"b", 5}}},
        {"a=1+*2\n", kPrevious, 0, 1, {{"a", 0}}},
        {"a=b=4 5\n", kPrevious, 0, 1, {{"a", 4}, {"b", 4}}},
        {"a=sin(b=2 3)\n", kPrevious, 0, 1, {{"a", 0}, {"b", 2}}},
        {"a=(1)(2)\n", kPrevious, 0, 1, {{"a", 1}}},
        {"a=rnd(1);\nb=rnd(1)\n", 0.1757413037121295928955078125, 0, 1, {{"a", 0.513870078139007091522216796875}}},
        {"a=2\na=a+1", 2, 1, 1, {{"a", 3}}},  // the unfinished last line still assigns
        // The dropped tokens are still scanned: their names become variables.
        {"1;q=5\nq\n", 0, 0, 1, {{"q", 0}}},
    });
}

// Two entries start the text and each open parenthesis holds one more; a
// push into the 2048th entry abandons the parse at once.
TEST(FormulatintGrammar, ParseStackLimit) {
    const std::string open2045(2045, '('), open2046(2046, '(');
    check({
        {open2046, kPrevious, 1, 0},
        {open2046 + "\n", kPrevious, 1, 0},
        {"5\n" + open2046 + "1)\n", 5, 1, 0},
        {open2045 + "\n", kPrevious, 0, 1},
        {open2045 + "1" + std::string(2045, ')') + "\n", kPrevious, 1, 0},                // the operand is the 2046th
        {std::string(2044, '(') + "1" + std::string(2044, ')') + "\n", kPrevious, 1, 0},  // the first ')'
        {std::string(2043, '(') + "1" + std::string(2043, ')') + "\n", 1, 0, 0},
        {std::string(2045, '-') + "1\n", kPrevious, 1, 0},
        {std::string(2044, '-') + "1\n", 1, 0, 0},
    });
}

// A NaN's sign shows nowhere in a picture, but it lives on in a variable,
// and the compiler is free to swap the operands of + and *. The sum or
// product of two NaNs carries the left one, whichever way round.
TEST(FormulatintGrammar, TwoNaNsGiveTheLeftOne) {
    Engine e;
    load_table(e);
    pParseString(e, "n=0/0\np=-n\na=n+p\nb=p+n\nc=n*p\nd=p*n\n");
    const uint64_t n = bits(*getSymPtr(e, "n")), p = bits(*getSymPtr(e, "p"));
    ASSERT_EQ(n ^ p, uint64_t{1} << 63) << "two NaNs of opposite signs";
    EXPECT_EQ(bits(*getSymPtr(e, "a")), n);
    EXPECT_EQ(bits(*getSymPtr(e, "b")), p);
    EXPECT_EQ(bits(*getSymPtr(e, "c")), n);
    EXPECT_EQ(bits(*getSymPtr(e, "d")), p);
}

}  // namespace
}  // namespace formulatint::test
