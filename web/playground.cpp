// The playground's WebAssembly module: the effect layer over the five
// modules linked in, for the page's worker (worker.js). It hands the page
// the effects' tables, runs an effect on the pictures the page gives it
// with the values as the user wrote them (parsed as fxhost parses its
// options), checks formulatint's texts as fxhost does, and writes the
// fxhost command, the Python call and the frei0r parameters that give the
// same picture.
//
// Pictures travel as RGBA bytes, rows packed; the alpha is ignored on the
// way in (fxhost reads pictures as RGB) and 255 on the way out. Texts
// travel as UTF-8, the values of a run as one text per row of the table
// (encoded_values below). Every answer is JSON.
#include <emscripten/emscripten.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/effect.h"
#include "effects/formulatint_block.h"
#include "effects/formulatint_check.h"
#include "effects/module.h"
#include "engine.h"
#include "frei0r/params.h"
#include "host/demo_picture.h"
#include "media/errors.h"

namespace planefx::web {
namespace {

using host::Kind;
using host::Param;
using host::Value;
using media::Picture;

// --- JSON ----------------------------------------------------------------------

// `s` between two `quote`s as JSON and Python write a string: the quote
// and the backslash escaped, newlines and tabs as \n and \t, other control
// characters as `control` formats them.
std::string literal(const std::string& s, char quote, const char* control) {
    std::string out(1, quote);
    for (unsigned char c : s) {
        if (c == quote || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, control, c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + quote;
}

std::string quoted(const std::string& s) { return literal(s, '"', "\\u%04x"); }
std::string quoted(const char* s) { return s ? quoted(std::string(s)) : "null"; }

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The answer's text lives until the next answer.
const char* answer(std::string s) {
    static std::string last;
    last = std::move(s);
    return last.c_str();
}

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Flag: return "flag";
    case Kind::Colour: return "colour";
    case Kind::Text: return "text";
    case Kind::Choice: return "choice";
    case Kind::File: return "file";
    case Kind::Name: return "name";
    case Kind::KeyValue: return "key-value";
    }
    return "";
}

std::string row_json(const Param& p) {
    std::string s = "{\"name\":" + quoted(p.name) + ",\"identifier\":" + quoted(host::identifier(p.name)) +
                    ",\"kind\":" + quoted(kind_name(p.kind)) + ",\"help\":" + quoted(p.help) +
                    ",\"optionHelp\":" + quoted(host::option_help(p)) +
                    ",\"valueName\":" + quoted(host::value_name(p)) + ",\"fallback\":" + quoted(p.fallback) +
                    ",\"min\":" + number(p.min) + ",\"max\":" + number(p.max) +
                    ",\"grey\":" + (p.grey ? "true" : "false") + ",\"required\":" + (p.required ? "true" : "false") +
                    ",\"commandLineOnly\":" + (p.command_line_only ? "true" : "false");
    if (p.kind == Kind::Int || p.kind == Kind::Float || p.kind == Kind::Text || p.kind == Kind::Choice ||
        p.kind == Kind::Colour)
        s += ",\"range\":" + quoted(host::describe_range(p));
    if (p.kind == Kind::Colour && p.fallback) {
        const media::Colour c = host::default_value(p).colour;
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
        s += ",\"fallbackHex\":" + quoted(std::string(hex));
    }
    s += ",\"choices\":[";
    for (std::size_t i = 0; i < p.choices.size(); ++i)
        s += std::string(i ? "," : "") + "{\"name\":" + quoted(p.choices[i].name) +
             ",\"help\":" + quoted(p.choices[i].help) + "}";
    return s + "]}";
}

// --- the values of a run -----------------------------------------------------------
//
// One record per row of the table, in its order, each ended by '\x1e': empty
// for a row not given (its default), else '=' and the text as the user
// wrote it on fxhost's command line ("" for a flag that is on, the file's
// name for a file).

struct Written {
    bool given = false;
    std::string text;
};

std::vector<Written> encoded_values(const host::Effect& effect, const char* encoded) {
    std::vector<Written> out;
    const std::string all = encoded;
    for (std::size_t start = 0, end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1) {
        const std::string record = all.substr(start, end - start);
        out.push_back({!record.empty(), record.empty() ? "" : record.substr(1)});
    }
    if (out.size() != effect.params.size())
        throw std::logic_error("the page sent " + std::to_string(out.size()) + " values for " +
                               std::to_string(effect.params.size()) + " rows");
    return out;
}

// As fxhost takes them: parsed, checked and given, or the defaults.
std::vector<Value> parsed(const host::Effect& effect, const std::vector<Written>& written) {
    std::vector<Value> values;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Param& row = effect.params[i];
        if (!written[i].given) {
            if (row.required) throw UsageError("--" + std::string(row.name) + " is required: give " + row.help);
            values.push_back(host::default_value(row));
        } else if (row.kind == Kind::Flag) {
            Value v;
            v.given = true;
            v.integer = 1;
            values.push_back(v);
        } else {
            values.push_back(host::parse_value(row, written[i].text));
        }
    }
    return values;
}

// --- pictures --------------------------------------------------------------------

// The pictures the page has handed over: slot 0 the source, slot 1 + i the
// file of row i, as RGBA.
struct Slot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
std::vector<Slot>& slots() {
    static std::vector<Slot> s(16);
    return s;
}

Picture colour_picture(const Slot& s) {
    Picture p = Picture::rgb(s.width, s.height);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < 3; ++c)
                p.plane(c)[y * p.pitch() + x] = s.rgba[(static_cast<std::size_t>(y) * s.width + x) * 4 + c];
    return p;
}

// A grey picture is taken as its levels. fxhost reads a colour file as grey
// through FFmpeg's conversion, which the page does not have: a colour
// picture is refused rather than read otherwise.
Picture grey_picture(const Slot& s, const Param& row) {
    Picture p = Picture::grey(s.width, s.height, s.width);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const std::uint8_t* px = &s.rgba[(static_cast<std::size_t>(y) * s.width + x) * 4];
            if (px[0] != px[1] || px[0] != px[2])
                throw UsageError(host::identifier(row.name) + ": the picture has colours (at " + std::to_string(x) +
                                 "," + std::to_string(y) +
                                 "); the playground reads grey pictures only here. Save it as grey levels first, or "
                                 "use the built-in one.");
            p.plane(0)[y * s.width + x] = px[0];
        }
    return p;
}

// --- a run -------------------------------------------------------------------------

struct Run {
    const host::Effect* effect = nullptr;
    std::unique_ptr<host::Module> module;
    std::vector<Value> values;
    std::unique_ptr<host::Runner> runner;
    host::Frame frame;
    // formulatint: the engine of the page's run, kept from frame to frame
    // (a "play") as a module keeps its own, fresh for frame 0.
    std::unique_ptr<formulatint::Engine> engine;
    std::vector<std::uint8_t> result;
    bool prepared = false;          // by the last pfx_prepare
    bool whole_frame_done = false;  // by start_bands, with no band to run
};
Run& run() {
    static Run r;
    return r;
}

host::Entry entry_of(const std::string& name) {
    if (name == "formulatint") return &iMathColor0;
    if (name == "lensshift") return &iRefract0;
    if (name == "mattemix") return &iAlphaCompose0;
    if (name == "ringunwrap") return &iPolar2Cartesian0;
    return &iHSL0;
}

std::string option_of(const Param& row) { return "--" + std::string(row.name); }

std::string faults_json(const std::vector<host::FormulatintFault>& faults) {
    std::string s = "[";
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const host::FormulatintFault& f = faults[i];
        const char* kind = f.kind == host::FormulatintFault::kFaultyLine ? "faulty-line"
                           : f.kind == host::FormulatintFault::kBlank    ? "blank"
                                                                         : "unassigned";
        s += std::string(i ? "," : "") + "{\"kind\":" + quoted(kind) + ",\"line\":" + std::to_string(f.line) +
             ",\"column\":" + std::to_string(f.column) + ",\"message\":" + quoted(f.message) + ",\"rows\":[";
        for (std::size_t r = 0; r < f.rows.size(); ++r) s += std::string(r ? "," : "") + quoted(f.rows[r]->name);
        s += "]}";
    }
    return s + "]";
}

std::string prepare(const char* effect_name, const char* encoded, int frame_index) {
    Run& r = run();
    const host::Effect* effect = host::find_effect(effect_name);
    if (!effect) throw std::logic_error(std::string("no effect ") + effect_name);
    if (slots()[0].rgba.empty()) throw UsageError("open a picture first");
    const std::vector<Value> values = parsed(*effect, encoded_values(*effect, encoded));
    r.prepared = false;
    const bool same_run = r.effect == effect && frame_index > 0;
    r.effect = effect;
    r.values = values;
    r.frame = host::Frame{};
    r.frame.index = frame_index;
    r.frame.source = colour_picture(slots()[0]);
    r.frame.inputs.assign(effect->params.size(), nullptr);
    for (std::size_t i = 0; i < effect->params.size(); ++i) {
        const Param& row = effect->params[i];
        if (row.kind != Kind::File || !values[i].given) continue;
        const Slot& s = slots()[1 + i];
        if (s.rgba.empty()) throw UsageError(host::identifier(row.name) + ": open a picture for it first");
        r.frame.inputs[i] = std::make_shared<Picture>(row.grey ? grey_picture(s, row) : colour_picture(s));
    }
    std::string warnings = "[]";
    if (std::string(effect->name) == "formulatint") {
        r.runner.reset();
        if (!same_run || !r.engine) r.engine = std::make_unique<formulatint::Engine>();
        // Told before the run, on the engine as it stands, as fxhost tells
        // them (a fresh engine at frame 0).
        const std::vector<host::FormulatintFault> faults = host::formulatint_faults(*r.engine, values, option_of);
        const std::size_t allow = host::row_index(effect->params, "allow-faulty");
        if (!faults.empty() && !values[allow].given)
            throw UsageError(host::formulatint_faults_message(
                faults, false, "Correct the text, or tick allow-faulty to run it as it stands."));
        warnings = faults_json(faults);
    } else {
        r.module = std::make_unique<host::Module>(effect->name, entry_of(effect->name));
        r.runner = effect->make(*r.module, values);
        r.runner->prepare(r.frame);
    }
    r.prepared = true;
    return "{\"ok\":true,\"banded\":" + std::string(effect->banded && r.runner ? "true" : "false") +
           ",\"height\":" + std::to_string(r.frame.source.height()) + ",\"warnings\":" + warnings + "}";
}

void process(int first, int count) {
    Run& r = run();
    if (!r.prepared) throw std::logic_error("no run prepared");
    if (r.engine && !r.runner) {
        MathColorParams b = host::formulatint_block(r.values, r.frame.source, r.frame.index);
        formulatint::math_color(*r.engine, b);
    } else if (r.effect->banded && count < r.frame.source.height()) {
        // The page's bands come in order, first to last: the frame's bands
        // as fxhost runs them, with what must come before them and what
        // they leave to the frame as a whole.
        if (first == 0) r.whole_frame_done = !r.runner->start_bands(r.frame);
        if (r.whole_frame_done) return;
        r.runner->process_rows(r.frame, first, count);
        if (first + count == r.frame.source.height()) r.runner->finish_bands(r.frame);
    } else {
        r.runner->process(r.frame);
    }
}

void finish() {
    Run& r = run();
    if (!r.prepared) {
        r.result.clear();
        return;
    }
    const Picture& p = r.frame.result();
    r.result.assign(static_cast<std::size_t>(p.width()) * p.height() * 4, 255);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            for (int c = 0; c < 3; ++c)
                r.result[(static_cast<std::size_t>(y) * p.width() + x) * 4 + c] = p.plane(c)[y * p.pitch() + x];
}

// --- the same run elsewhere -----------------------------------------------------------

// A word for a POSIX shell: as it is when nothing in it is special.
std::string shell_word(const std::string& s) {
    bool plain = !s.empty();
    for (unsigned char c : s)
        plain = plain && (std::isalnum(c) || std::strchr("+-./,_=:%@#", c) != nullptr || c >= 0x80);
    if (plain && s[0] != '#' && s[0] != '=') return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string python_text(const std::string& s) { return literal(s, '\'', "\\x%02x"); }

// The picture files' names in the commands: the source's as the page was
// given it, the others by their rows.
std::string python_name(const std::string& file) {
    std::string s;
    for (char c : file) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) s = "_" + s;
    return s;
}

std::string fxhost_command(const host::Effect& e, const std::vector<Written>& w, const std::string& source,
                           const std::string& output) {
    std::string s = std::string("fxhost ") + e.name;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (!w[i].given) continue;
        s += " --" + std::string(e.params[i].name);
        if (e.params[i].kind != Kind::Flag) s += " " + shell_word(w[i].text);
    }
    return s + " " + shell_word(source) + " " + shell_word(output);
}

std::string python_value(const Param& row, const Value& v) {
    switch (row.kind) {
    case Kind::Int: return std::to_string(v.integer);
    case Kind::Flag: return v.given ? "True" : "False";
    case Kind::Colour:
        return "(" + std::to_string(v.colour.r) + ", " + std::to_string(v.colour.g) + ", " +
               std::to_string(v.colour.b) + ")";
    default: return python_text(v.text);
    }
}

// The Python call. A number keeps the text the user wrote when Python reads
// it as the same single-precision value the package then parses from its
// repr (which it does for any decimal number).
std::string python_call(const host::Effect& e, const std::vector<Written>& w, const std::vector<Value>& values,
                        const std::string& source, int frames) {
    std::string lines = "import numpy as np, planefx\nfrom PIL import Image\n";
    const auto load = [&](const std::string& name, bool grey) {
        return python_name(name) + " = np.asarray(Image.open(" + python_text(name) + ").convert(" +
               (grey ? "'L'" : "'RGB'") + "))\n";
    };
    lines += load(source, false);
    std::string positional = python_name(source), keywords;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const Param& row = e.params[i];
        if (row.kind == Kind::File && w[i].given) lines += load(w[i].text, row.grey);
    }
    for (std::size_t i = 0; i < w.size(); ++i) {
        const Param& row = e.params[i];
        if (row.command_line_only || !w[i].given) continue;
        if (row.kind == Kind::File) {
            if (row.required) positional += ", " + python_name(w[i].text);
            else keywords += ", " + host::identifier(row.name) + "=" + python_name(w[i].text);
            continue;
        }
        const std::string value = row.kind == Kind::Float ? w[i].text : python_value(row, values[i]);
        keywords += ", " + host::identifier(row.name) + "=" + value;
    }
    if (std::string(e.name) == "formulatint") {
        const std::size_t allow = host::row_index(e.params, "allow-faulty");
        if (values[allow].given) keywords += ", allow_faulty=True";
        const std::string made = "planefx.FormulaTint(" + (keywords.empty() ? "" : keywords.substr(2)) + ")";
        if (frames <= 1) return lines + "out = " + made + "(" + positional + ")\n";
        // Frame after frame on one object, which keeps its variables.
        return lines + "tint = " + made + "\nfor frame in range(" + std::to_string(frames) + "):\n    out = tint(" +
               positional + ")\n";
    }
    return lines + "out = planefx." + e.name + "(" + positional + keywords + ")\n";
}

// The v in [0, 1] of a frei0r number that the plug-in maps back onto exactly
// the value: the shortest text of the inverse map's result if that reads
// back, else of the nearest double that does.
std::string unit_text(const Param& row, const Value& v) {
    const double want = row.kind == Kind::Int ? double(v.integer) : double(v.real);
    const auto maps_back = [&](double u) {
        return row.kind == Kind::Int ? frei0r::integer_of(row, u) == v.integer : frei0r::real_of(row, u) == v.real;
    };
    const double u0 = frei0r::unit_of(row, want);
    double candidates[] = {u0, std::nextafter(u0, 0.0), std::nextafter(u0, 1.0)};
    for (double u : candidates) {
        if (!maps_back(u)) continue;
        char buf[32];
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(buf, sizeof buf, "%.*g", digits, u);
            if (std::strtod(buf, nullptr) == u) break;
        }
        return buf;
    }
    return number(u0);
}

// One level of FFmpeg's escaping: a backslash before each of `special`.
std::string escaped(const std::string& s, const char* special) {
    std::string out;
    for (char c : s) {
        if (std::strchr(special, c)) out += '\\';
        out += c;
    }
    return out;
}

// The frei0r parameters in the plug-in's order (the table's, without
// fxhost's own switches), as FFmpeg's frei0r filter takes them: numbers as
// v in [0, 1], booleans y or n, colours as frei0r's three components,
// texts escaped for the filter's options (where "k=1" would be an option
// named k) and then for the graph. FFmpeg
// drops empty texts, so the defaults at the end are left out.
std::string frei0r_parameters(const host::Effect& e, const std::vector<Written>& w, const std::vector<Value>& values) {
    const frei0r::Declaration d = frei0r::declare(e.params);
    std::vector<std::string> parts;
    std::size_t last_given = 0;
    for (const frei0r::Declared& p : d.params) {
        // The forms an editor saves exactly come after the plain ones, and
        // whichever form is set last would win: the plain ones alone.
        if (p.form != frei0r::Form::Plain) break;
        const std::size_t i = p.row_index;
        const Param& row = *p.row;
        const Value& v = values[i];
        std::string part;
        switch (row.kind) {
        case Kind::Int:
        case Kind::Float: part = unit_text(row, v); break;
        case Kind::Flag: part = v.given ? "y" : "n"; break;
        case Kind::Colour:
            if (!row.fallback) part = v.given ? w[i].text : "";
            else {
                char buf[96];
                std::snprintf(buf, sizeof buf, "%.9g/%.9g/%.9g", v.colour.r / 255.0, v.colour.g / 255.0,
                              v.colour.b / 255.0);
                part = buf;
            }
            break;
        default: part = v.given ? v.text : "";
        }
        parts.push_back(escaped(escaped(part, "\\:|'="), "\\,;[]'"));
        if (w[i].given) last_given = parts.size();
    }
    parts.resize(last_given);
    std::string s = std::string("frei0r=planefx_") + e.name;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "|" : ":") + parts[i];
    return s;
}

std::string equivalents(const char* effect_name, const char* encoded, const std::string& source,
                        const std::string& output, int frames) {
    const host::Effect& e = *host::find_effect(effect_name);
    const std::vector<Written> w = encoded_values(e, encoded);
    const std::vector<Value> values = parsed(e, w);
    std::string fxhost = fxhost_command(e, w, source, output);
    if (frames > 1) {
        // A video of copies of the picture, as numbered files; fxhost
        // numbers its output from 1, so frame N - 1 is file N.
        const std::string stem = output.substr(0, output.rfind('.'));
        fxhost = "for i in $(seq 0 " + std::to_string(frames - 1) + "); do cp " + shell_word(source) +
                 " frame$i.png; done\n" + fxhost_command(e, w, "frame%d.png", stem + "%d.png") + "\n# the picture is " +
                 stem + std::to_string(frames) + ".png";
    }
    std::string s =
        "{\"fxhost\":" + quoted(fxhost) + ",\"python\":" + quoted(python_call(e, w, values, source, frames));
    if (std::string(e.name) == "mattemix") {
        // A mixer, not a filter: MLT and GStreamer take it, with the
        // parameters by name.
        s += ",\"frei0r\":null";
    } else {
        s += ",\"frei0r\":" + quoted("ffmpeg -i " + shell_word(source) + " -vf " +
                                     shell_word(frei0r_parameters(e, w, values)) + " " + shell_word(output));
    }
    return s + "}";
}

template <class F>
const char* answered(F&& f) {
    try {
        return answer(f());
    } catch (const UsageError& e) {
        return answer("{\"ok\":false,\"error\":" + quoted(e.what()) + "}");
    } catch (const std::exception& e) {
        return answer("{\"ok\":false,\"error\":" + quoted(std::string("internal error: ") + e.what()) + "}");
    }
}

}  // namespace
}  // namespace planefx::web

using namespace planefx;

extern "C" {

// The effects and their tables, in the order of `fxhost list`.
EMSCRIPTEN_KEEPALIVE const char* pfx_tables() {
    std::string s = "[";
    for (const host::Effect* e : host::effects()) {
        s += std::string(s.size() > 1 ? "," : "") + "{\"name\":" + web::quoted(e->name) +
             ",\"summary\":" + web::quoted(e->summary) + ",\"description\":" + web::quoted(e->description) +
             ",\"inOrder\":" + (e->in_order ? "true" : "false") + ",\"params\":[";
        for (std::size_t i = 0; i < e->params.size(); ++i) s += std::string(i ? "," : "") + web::row_json(e->params[i]);
        s += "]}";
    }
    return web::answer(s + "]");
}

// Room for a picture of the slot (0: the source, 1 + i: row i's file),
// width x height RGBA bytes, for the page to fill.
EMSCRIPTEN_KEEPALIVE std::uint8_t* pfx_picture(int slot, int width, int height) {
    if (slot < 0 || slot >= static_cast<int>(web::slots().size()) || width < 1 || height < 1 ||
        width > media::kMaxExtent || height > media::kMaxExtent)
        return nullptr;
    web::Slot& s = web::slots()[slot];
    s.width = width;
    s.height = height;
    s.rgba.assign(static_cast<std::size_t>(width) * height * 4, 255);
    return s.rgba.data();
}

// Fills the slot with one of fxhost demo's built-in pictures ("source",
// "height-map", "foreground", "matte") and returns its bytes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* pfx_builtin(int slot, const char* kind, int width, int height) {
    std::uint8_t* out = pfx_picture(slot, width, height);
    if (!out) return nullptr;
    const std::string k = kind;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (k == "source" || k == "foreground") {
        const host::demo::Planes p =
            k == "source" ? host::demo::picture(width, height) : host::demo::foreground(width, height);
        for (std::size_t i = 0; i < n; ++i) out[i * 4] = p.r[i], out[i * 4 + 1] = p.g[i], out[i * 4 + 2] = p.b[i];
    } else {
        const std::vector<std::uint8_t> g =
            k == "height-map" ? host::demo::height_map(width, height) : host::demo::matte(width, height);
        for (std::size_t i = 0; i < n; ++i) out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = g[i];
    }
    return out;
}

// Gets a run ready: the values parsed and checked, the pictures read. Frame
// 0 starts a run; later frames of formulatint go on with its variables.
EMSCRIPTEN_KEEPALIVE const char* pfx_prepare(const char* effect, const char* values, int frame) {
    return web::answered([&] { return web::prepare(effect, values, frame); });
}

// Rows first to first + count - 1 of a banded effect's frame; any other
// effect runs its whole frame at the first call.
EMSCRIPTEN_KEEPALIVE const char* pfx_process(int first, int count) {
    return web::answered([&] {
        web::process(first, count);
        return std::string("{\"ok\":true}");
    });
}

// The result of the run, as RGBA; its size is the source's.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pfx_result() {
    web::finish();
    return web::run().result.data();
}

// formulatint's faults in the texts, as a fresh engine finds them.
EMSCRIPTEN_KEEPALIVE const char* pfx_check(const char* values) {
    return web::answered([&] {
        const host::Effect& e = *host::find_effect("formulatint");
        const std::vector<host::Value> v = web::parsed(e, web::encoded_values(e, values));
        formulatint::Engine engine{};
        return "{\"ok\":true,\"faults\":" + web::faults_json(host::formulatint_faults(engine, v, web::option_of)) + "}";
    });
}

// The fxhost command, the Python call and the FFmpeg frei0r filter that give
// the run's picture from the files `source` (and the rows' files); for
// formulatint, the Python call gives the last of `frames` frames.
EMSCRIPTEN_KEEPALIVE const char* pfx_equivalents(const char* effect, const char* values, const char* source,
                                                 const char* output, int frames) {
    return web::answered([&] { return web::equivalents(effect, values, source, output, frames); });
}
}
