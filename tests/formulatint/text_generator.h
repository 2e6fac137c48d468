// Random expression texts for the tests that run many of them: token soup,
// well-formed lines with a few edits, and nesting around the parse stack's
// limit.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace formulatint::test {

// Pieces of texts, weighted towards what the grammar uses but with every
// kind of token the scanner can make.
class TextGenerator {
public:
    // Within one build, the seed and the sequence of calls fix every text: all draws come from
    // rng_, so one more draw anywhere changes all the texts after it.
    explicit TextGenerator(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, both included. n must be at least 1, because the distribution needs a
    // range that is not empty.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T, size_t N>
    const T& pick(const T (&items)[N]) {
        // Every slot is equally likely, so an entry listed twice comes up twice as often; the
        // operator and function tables below use this as their weights.
        return items[below(static_cast<int>(N))];
    }

    std::string number() {
        static const char* const odd[] = {"3e-1",       "1e-3",         "1e",    "1e-",    "1e+",    "2e--3",
                                          "1e+-5",      "5.",           ".5",    "5.e3",   ".",      ".e5",
                                          "1.2.3",      "0x1F",         "1e5e3", "1e400",  "1e-400", "2.5e00",
                                          "4294967296", "0.0000000001", "1E2",   "7e-330", "0"};
        if (chance(0.3)) return pick(odd);
        // One in five integer parts may reach 2147483646, which still fits an int; the others stay
        // below 100.
        std::string s = std::to_string(below(chance(0.2) ? 2147483647 : 100));
        // The fraction is not padded with zeros: a draw of 5 gives ".5", not ".005".
        if (chance(0.3)) s += "." + std::to_string(below(1000));
        if (chance(0.15)) s += std::string(chance(0.5) ? "e" : "e-") + std::to_string(below(12));
        return s;
    }

    std::string variable() {
        // Twenty of these thirty names are not in the built-in table, more than the thirteen free
        // records, so texts can also run the symbol pool full.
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

    // Empty in half the cases, one space in 40%, and a tab or a mixture in 5% each. When it is
    // empty, neighbouring pieces can fuse into one token: "2" and "e" become the number "2e".
    std::string blank() { return chance(0.5) ? "" : chance(0.8) ? " " : chance(0.5) ? "\t" : "  \t "; }

    // Any token of the scanner, in no particular order.
    std::string soup() {
        std::string text;
        const int tokens = below(30);
        static const char* const single[] = {"+", "-", "*", "/", "^", "=", "(", ")", "\n", "(", ")", "\n", "-"};
        for (int i = 0; i < tokens; ++i) {
            // Four pieces in ten are operators, parentheses or newlines, two are numbers, two are
            // variables, and functions and junk get one each.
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
        // Without this newline the text can stop in the middle of a line.
        if (chance(0.8)) text += "\n";
        return text;
    }

    // Each nested call passes depth - 1, and at depth 0 only the two leaves remain, so the
    // recursion ends. Above that, a third of the choices are binary operators.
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
            // The operands get no parentheses, so precedence in the parser decides the grouping:
            // "1+2" times "3" is written 1+2*3.
            return expression(depth - 1) + blank() + pick(ops) + blank() + expression(depth - 1);
        }
        }
    }

    // An expression that reads only the pixel's variables and assigns
    // nothing: no rnd, no new names.
    std::string pixel_expression(int depth) {
        static const char* const names[] = {"x", "y", "r", "g", "b", "width", "height", "frame", "pi", "e"};
        static const char* const functions[] = {"sin", "cos", "atan", "ln", "exp", "sqrt", "abs", "sig"};
        // The four basic operators stand twice and "^" once, so a power is one operator in nine.
        static const char* const ops[] = {"+", "-", "*", "/", "^", "+", "-", "*", "/"};
        switch (depth <= 0 ? below(2) : below(7)) {
        case 0: return chance(0.3) ? number() : std::to_string(below(300));
        case 1: return pick(names);
        case 2: return std::string(pick(functions)) + "(" + pixel_expression(depth - 1) + ")";
        case 3: return "-" + pixel_expression(depth - 1);
        case 4: return "(" + pixel_expression(depth - 1) + ")";
        default: return pixel_expression(depth - 1) + pick(ops) + pixel_expression(depth - 1);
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
        // At least 40% of the texts stay as they were generated. The others get one to three
        // edits, each at a position in the text as the edit before left it.
        if (chance(0.6)) {
            const int edits = 1 + below(3);
            // The check for an empty text is needed because an erase can remove the last
            // character, and below(0) has no valid range.
            for (int i = 0; i < edits && !text.empty(); ++i) {
                const size_t at = static_cast<size_t>(below(static_cast<int>(text.size())));
                switch (below(4)) {
                // The erased character may be a newline, which joins two lines.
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
        // The two starting entries are taken off first, and the division rounds down. For target
        // 2048 and "1+(", 2046 / 3 is 682 repeats, which fill 2048 entries exactly; the extra draw
        // may add one repeat more.
        const int repeats = (target - 2) / u.entries + below(2);
        // Half of the texts begin with a complete line, so the deep line then follows an earlier
        // result.
        std::string text = chance(0.5) ? "c=" + std::to_string(below(100)) + "\n" : "";
        for (int i = 0; i < repeats; ++i) text += u.text;
        // The nesting ends with nothing, a newline, a bare operand, or an operand with one ")" for
        // each repeat. Those closers balance the units that open a parenthesis; after "-", "a="
        // and "2*-" they are surplus. The last form adds a line to be parsed after the deep one.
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

}  // namespace formulatint::test
