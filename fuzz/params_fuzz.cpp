// The host's parameter parsing under libFuzzer: each input is one value as a
// user might write it on the command line, parsed by every row of every
// effect's table and by every common option. A parse either refuses with a
// usage error whose message names the option, or gives a value of the row's
// kind within its range; where a value has a canonical spelling, that
// spelling parses back to the same value. A value is then stored into its
// field the way a run fills a block (or the run's settings), which must not
// go wrong either. Before the first input every row's default must parse.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "check.h"
#include "common_options.h"
#include "effects/effect.h"
#include "formulatint.h"
#include "lensshift.h"
#include "mattemix.h"
#include "media/errors.h"
#include "effects/param.h"
#include "ringunwrap.h"
#include "run.h"
#include "toneshift.h"

namespace {

using planefx::UsageError;
using planefx::host::Kind;
using planefx::host::Param;
using planefx::host::Value;

[[noreturn]] void fail(const Param& p, const std::string& text, const std::string& what) {
    planefx::fuzz::fail("--" + std::string(p.name) + " '" + text + "': " + what);
}

// Any effect's block, for the fields its rows fill.
union AnyBlock {
    MathColorParams formulatint;
    RefractParams lensshift;
    AlphaComposeParams mattemix;
    Polar2CartesianParams ringunwrap;
    HslParams toneshift;
};

bool same(const Value& a, const Value& b) {
    float ra = a.real, rb = b.real;
    return a.given == b.given && a.integer == b.integer && std::memcmp(&ra, &rb, sizeof ra) == 0 &&
           a.colour.r == b.colour.r && a.colour.g == b.colour.g && a.colour.b == b.colour.b;
}

// What a value must be, and the spelling that must give it back (empty
// where the kind has none but the text itself).
std::string check_value(const Param& p, const std::string& text, const Value& v) {
    if (!v.given) fail(p, text, "a parsed value counts as not given");
    if (v.text != text) fail(p, text, "the text is not kept as written");
    switch (p.kind) {
    case Kind::Int:
        if (v.integer < p.min || v.integer > p.max) fail(p, text, "the integer lies outside the range");
        return std::to_string(v.integer);
    case Kind::Float: {
        if (!std::isfinite(v.real) || v.real < p.min || v.real > p.max)
            fail(p, text, "the number lies outside the range");
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v.real));
        return buf;
    }
    case Kind::Flag:
        if (v.integer != 1) fail(p, text, "a flag given is not 1");
        return "";
    case Kind::Colour: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d,%d,%d", v.colour.r, v.colour.g, v.colour.b);
        return buf;
    }
    case Kind::Text:
        if (v.text.size() > p.max) fail(p, text, "the text is longer than the row allows");
        return "";
    case Kind::Choice:
        for (const planefx::host::Choice& c : p.choices)
            if (text == c.name) {
                if (v.integer != c.value) fail(p, text, "the choice has another's number");
                return "";
            }
        fail(p, text, "a choice that the row does not name");
    case Kind::File:
        if (v.text.empty()) fail(p, text, "an empty file name");
        return "";
    case Kind::Name: return "";
    case Kind::KeyValue: {
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0) fail(p, text, "KEY=VALUE without a key");
        return "";
    }
    }
    fail(p, text, "a kind the target does not know");
}

// Parses text with one row; true when it gave a value.
bool parse(const Param& p, const std::string& text, Value& v) {
    try {
        v = planefx::host::parse_value(p, text);
        return true;
    } catch (const UsageError& e) {
        const std::string message = e.what();
        const std::string option = "--" + std::string(p.name) + ":";
        if (message.compare(0, option.size(), option) != 0 || message.size() <= option.size())
            fail(p, text, "a refusal that does not name the option: " + message);
        return false;
    } catch (const std::exception& e) {
        fail(p, text, std::string("not a usage error: ") + e.what());
    }
}

// `stored_whole`: the rows are common options, some of which read their
// value as a whole where it is stored (--frames FIRST:END) and refuse it
// there, with their message.
void check_row(const Param& p, const std::string& text, void* block, bool stored_whole = false) {
    Value v;
    if (!parse(p, text, v)) return;
    const std::string canonical = check_value(p, text, v);
    if (!canonical.empty()) {
        Value again;
        if (!parse(p, canonical, again)) fail(p, text, "its canonical form '" + canonical + "' is refused");
        if (!same(v, again)) fail(p, text, "its canonical form '" + canonical + "' gives another value");
    }
    if (!p.field.fill || !block) return;
    try {
        p.field.fill(block, v);
    } catch (const UsageError& e) {
        if (!stored_whole) fail(p, text, std::string("storing it is refused: ") + e.what());
        if (std::string(e.what()).empty()) fail(p, text, "refused without a message");
    }
}

// The block whose fields an effect's rows fill.
void* block_of(const planefx::host::Effect& e, AnyBlock& b) {
    const std::string name = e.name;
    if (name == "formulatint") return &b.formulatint;
    if (name == "lensshift") return &b.lensshift;
    if (name == "mattemix") return &b.mattemix;
    if (name == "ringunwrap") return &b.ringunwrap;
    if (name == "toneshift") return &b.toneshift;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every default parses, and the help of every row can be written.
    auto check_default = [](const Param& p) {
        if (p.fallback) {
            Value v;
            if (!parse(p, p.fallback, v)) fail(p, p.fallback, "the default is refused");
        }
        (void)planefx::host::option_help(p);
    };
    for (const planefx::host::Effect* e : planefx::host::effects())
        for (const Param& p : e->params) check_default(p);
    for (const planefx::host::CommonOption& o : planefx::host::common_options()) check_default(o.param);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A command line holds no zero bytes: the value ends at the first.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    for (const planefx::host::Effect* e : planefx::host::effects()) {
        AnyBlock block;
        std::memset(&block, 0, sizeof block);
        for (const Param& p : e->params) check_row(p, text, block_of(*e, block));
    }
    planefx::host::RunOptions run;
    for (const planefx::host::CommonOption& o : planefx::host::common_options()) check_row(o.param, text, &run, true);
    return 0;
}
