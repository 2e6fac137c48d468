// The expression engine's module-wide state as the tests see it through
// formulatint_impl: put back to what a freshly loaded module holds, saved
// and restored around a parse, and compared after two parses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formulatint.h"
#include "formulatint_internal.h"

namespace formulatint::test {

// The state a module has when it is loaded, whatever ran before in this
// process.
inline void reset_engine() {
    std::memset(symrecMem, 0, sizeof symrecMem);
    symCounter = 0;
    sym_table = nullptr;
    a123 = 1;
    yylval.val = 0.0;
    parseWorkStr = nullptr;
    parseRes = 0.0;
    gParseErr = 0;
    yychar = -2;
    yynerrs = 0;
    ParserInitDone = 0;
    xvptr = yvptr = framevptr = widthvptr = heightvptr = rvptr = gvptr = bvptr = nullptr;
}

// A fresh engine with the built-in names loaded, as after the first frame's
// set-up.
inline void fresh_table() {
    reset_engine();
    init_table();
}

inline uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline bool same_double(double a, double b) { return bits(a) == bits(b) || (a != a && b != b); }

// Everything a parse can change, symbol pool included, byte for byte.
struct EngineState {
    symrec pool[kPoolSize];
    int16_t counter;
    symrec* head;
    uint32_t rng;
    TokenValue lval;
    double result;

    static EngineState save() {
        EngineState s;
        std::memcpy(s.pool, symrecMem, sizeof s.pool);
        s.counter = symCounter;
        s.head = sym_table;
        s.rng = a123;
        s.lval = yylval;
        s.result = parseRes;
        return s;
    }
    void restore() const {
        std::memcpy(symrecMem, pool, sizeof pool);
        symCounter = counter;
        sym_table = head;
        a123 = rng;
        yylval = lval;
        parseRes = result;
    }

    // Differences in the records in use (names, kinds, values, links), the
    // counter, the generator, the token value and the stored result.
    std::string differences(const EngineState& o) const {
        std::string d;
        if (counter != o.counter)
            d += "symCounter " + std::to_string(counter) + " vs " + std::to_string(o.counter) + "\n";
        if (head != o.head) d += "list head differs\n";
        if (rng != o.rng) d += "a123 " + std::to_string(rng) + " vs " + std::to_string(o.rng) + "\n";
        if (std::memcmp(&lval, &o.lval, sizeof lval) != 0) d += "yylval differs\n";
        if (!same_double(result, o.result))
            d += "parseRes " + std::to_string(result) + " vs " + std::to_string(o.result) + "\n";
        for (int i = 0; i < counter && i < o.counter; ++i) {
            const symrec &a = pool[i], &b = o.pool[i];
            if (std::strcmp(a.name, b.name) != 0 || a.kind != b.kind || a.next != b.next ||
                std::memcmp(&a.value, &b.value, sizeof a.value) != 0)
                d += std::string("record ") + std::to_string(i) + " (" + a.name + ") differs\n";
        }
        return d;
    }
};

// The names of the list, from the head.
inline std::vector<std::string> list_names() {
    std::vector<std::string> names;
    for (symrec* s = sym_table; s; s = s->next) names.emplace_back(s->name);
    return names;
}

// A text with its control and high bytes spelt out, for failure messages.
inline std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 32 || c > 126) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out.size() > 300 ? out.substr(0, 140) + " ... " + out.substr(out.size() - 140) : out;
}

}  // namespace formulatint::test
