#include "params.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/errors.h"

namespace planefx::frei0r {

namespace {

// The shortest text that reads back as the same double, without exponent
// for whole numbers.
std::string number(double v) {
    char buf[32];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

double span(const host::Param& row) { return row.max - row.min; }

// "v*510 - 255" and the like: the map from v onto the row's range, with the
// product rounded for an integer.
std::string linear(const host::Param& row, bool round) {
    std::string s = "v*" + number(span(row));
    if (round) s = "round(" + s + ")";
    if (row.min < 0) s += " - " + number(-row.min);
    if (row.min > 0) s += " + " + number(row.min);
    return s;
}

// "(x + 255) / 510": its inverse, for the one who picks v.
std::string inverse(const host::Param& row, const char* x) {
    if (row.min == 0) return std::string(x) + " / " + number(span(row));
    std::string s = std::string("(") + x + (row.min < 0 ? " + " : " - ") + number(std::fabs(row.min)) + ")";
    return s + " / " + number(span(row));
}

bool is_optional_colour(const host::Param& row) { return row.kind == host::Kind::Colour && !row.fallback; }

int type_of(const host::Param& row) {
    switch (row.kind) {
    case host::Kind::Int:
    case host::Kind::Float: return F0R_PARAM_DOUBLE;
    case host::Kind::Flag: return F0R_PARAM_BOOL;
    case host::Kind::Colour: return is_optional_colour(row) ? F0R_PARAM_STRING : F0R_PARAM_COLOR;
    case host::Kind::Name:  // the common options' kinds, texts too
    case host::Kind::KeyValue:
    case host::Kind::Text:
    case host::Kind::Choice:
    case host::Kind::File: return F0R_PARAM_STRING;
    }
    return F0R_PARAM_STRING;
}

std::string explanation_of(const host::Param& row) {
    const std::string help = row.help;
    const std::string fallback = row.fallback ? row.fallback : "";
    switch (row.kind) {
    case host::Kind::Int: {
        const host::Value d = host::default_value(row);
        return help + ": " + linear(row, true) + ", " + host::describe_range(row) + " (v = " + inverse(row, "k") +
               "; default " + fallback + " at v = " + number(unit_of(row, double(d.integer))) + ")";
    }
    case host::Kind::Float:
        return help + ": " + linear(row, false) + ", " + host::describe_range(row) + " (v = " + inverse(row, "x") +
               "; default " + fallback + ")";
    case host::Kind::Flag: return help + " (on for v >= 0.5; default off)";
    case host::Kind::Colour:
        if (is_optional_colour(row)) return help + ": " + host::describe_range(row) + "; empty for none";
        return help + ": each component c gives round(c*255) (default " + fallback + ")";
    case host::Kind::Name:  // the common options' kinds, texts too
    case host::Kind::KeyValue:
    case host::Kind::Text:
        return help + ": " + host::describe_range(row) + (row.fallback ? " (default " + fallback + ")" : "");
    case host::Kind::Choice: return help + ": " + host::describe_range(row) + " (default " + fallback + ")";
    case host::Kind::File: return help + ": the file's path";
    }
    return help;
}

Setting initial_of(const host::Param& row) {
    const host::Value d = host::default_value(row);
    Setting s;
    switch (row.kind) {
    case host::Kind::Int: s.number = unit_of(row, double(d.integer)); break;
    case host::Kind::Float: s.number = unit_of(row, d.real); break;
    case host::Kind::Flag: s.number = 0; break;
    case host::Kind::Colour:
        if (is_optional_colour(row)) break;
        s.colour = {d.colour.r / 255.0f, d.colour.g / 255.0f, d.colour.b / 255.0f};
        break;
    case host::Kind::Name:  // the common options' kinds, texts too
    case host::Kind::KeyValue:
    case host::Kind::Text:
    case host::Kind::Choice: s.text = d.text; break;
    case host::Kind::File: break;
    }
    return s;
}

double clamp_unit(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The forms after the plain one that a row has: numbers in their own units,
// texts escaped.
bool has_form(const host::Param& row, Form form) {
    switch (form) {
    case Form::Plain: return true;
    case Form::Native: return row.kind == host::Kind::Int || row.kind == host::Kind::Float;
    case Form::Escaped: return row.kind == host::Kind::Text;
    }
    return false;
}

Declared declare_form(std::span<const host::Param> rows, std::size_t index, Form form) {
    const host::Param& row = rows[index];
    const std::string plain = host::identifier(row.name);
    const std::string fallback = row.fallback ? row.fallback : "";
    Declared p;
    p.name = form_name(row, form);
    p.row = &row;
    p.row_index = index;
    p.form = form;
    if (form == Form::Native) {
        p.type = F0R_PARAM_DOUBLE;
        p.explanation = std::string(row.help) + ", the value itself rather than v: " + host::describe_range(row) +
                        " (default " + fallback + "); sets " + plain;
        const host::Value d = host::default_value(row);
        p.initial.number = row.kind == host::Kind::Int ? double(d.integer) : double(d.real);
    } else {
        p.type = F0R_PARAM_STRING;
        p.explanation = std::string(row.help) +
                        ", with % written %25, = written %3D and line breaks %0A (%0D for "
                        "a carriage return), for hosts that read = as a keyframe: " +
                        host::describe_range(row) + " once unescaped (default " + fallback + "); sets " + plain;
        p.initial.text = escape_text(host::default_value(row).text);
    }
    p.explanation = host::as_identifiers(rows, p.explanation);
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string form_name(const host::Param& row, Form form) {
    const std::string plain = host::identifier(row.name);
    switch (form) {
    case Form::Plain: return plain;
    case Form::Native: return plain + "_native";
    case Form::Escaped: return plain + "_escaped";
    }
    return plain;
}

std::string escape_text(const std::string& text) {
    std::string s;
    for (char c : text) {
        switch (c) {
        case '%': s += "%25"; break;
        case '=': s += "%3D"; break;
        case '\n': s += "%0A"; break;
        case '\r': s += "%0D"; break;
        default: s += c;
        }
    }
    return s;
}

std::string unescape_text(const std::string& text) {
    std::string s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            s += text[i];
            continue;
        }
        const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
        const int c = hi * 16 + lo;
        if (hi < 0 || lo < 0 || (c != '%' && c != '=' && c != '\n' && c != '\r'))
            throw UsageError("'" + text.substr(i, 3) +
                             "' is no escape: write % as %25, = as %3D and a line break as %0A");
        s += static_cast<char>(c);
        i += 2;
    }
    return s;
}

std::int64_t integer_of(const host::Param& row, double v) {
    return static_cast<std::int64_t>(std::floor(clamp_unit(v) * span(row) + 0.5)) + static_cast<std::int64_t>(row.min);
}

float real_of(const host::Param& row, double v) { return static_cast<float>(row.min + clamp_unit(v) * span(row)); }

std::uint8_t byte_of(float c) {
    // NaN counts as 0: it fails every comparison, so the first one is true
    // for it (converting NaN to an integer is undefined).
    const double v = !(c > 0) ? 0 : c > 1 ? 1 : double(c);
    return static_cast<std::uint8_t>(std::floor(v * 255 + 0.5));
}

double unit_of(const host::Param& row, double value) { return (value - row.min) / span(row); }

Declaration declare(std::span<const host::Param> rows, const std::vector<const char*>& served, std::vector<Own> own,
                    std::vector<Declared> extra) {
    Declaration d;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const host::Param& row = rows[i];
        bool skip = row.command_line_only;  // fxhost's, not the effect's
        for (const char* s : served) skip = skip || std::strcmp(s, row.name) == 0;
        for (Own& o : own) {
            if (std::strcmp(o.row, row.name) != 0) continue;
            d.params.push_back(o.param);
            skip = true;
        }
        if (skip) continue;
        Declared p;
        p.name = host::identifier(row.name);
        p.type = type_of(row);
        p.explanation = host::as_identifiers(rows, explanation_of(row));
        p.initial = initial_of(row);
        p.row = &row;
        p.row_index = i;
        d.params.push_back(std::move(p));
    }
    for (Form form : {Form::Native, Form::Escaped}) {
        const std::size_t plain = d.params.size();
        for (std::size_t i = 0; i < plain; ++i) {
            const Declared& p = d.params[i];
            if (p.row && p.form == Form::Plain && p.name == host::identifier(p.row->name) && has_form(*p.row, form))
                d.params.push_back(declare_form(rows, p.row_index, form));
        }
    }
    for (Declared& p : extra) d.params.push_back(std::move(p));
    return d;
}

Declared own_flag(const char* name, const char* explanation) {
    Declared p;
    p.name = name;
    p.type = F0R_PARAM_BOOL;
    p.explanation = std::string(explanation) + " (on for v >= 0.5; default off)";
    return p;
}

Declared own_number(const char* name, double initial, const char* explanation) {
    Declared p;
    p.name = name;
    p.type = F0R_PARAM_DOUBLE;
    p.explanation = explanation;
    p.initial.number = initial;
    return p;
}

host::Value to_value(const Declared& param, const Setting& setting) {
    const host::Param& row = *param.row;
    if (param.form == Form::Native) return host::parse_value(row, number(setting.number));
    if (param.form == Form::Escaped) {
        try {
            return host::parse_value(row, unescape_text(setting.text));
        } catch (const UsageError& e) {
            // Named as fxhost names the row, for Instance::set to rename.
            const std::string message = e.what();
            if (message.starts_with("--")) throw;
            throw UsageError("--" + std::string(row.name) + ": " + message);
        }
    }
    host::Value v;
    v.given = true;
    switch (row.kind) {
    case host::Kind::Int: v.integer = integer_of(row, setting.number); break;
    case host::Kind::Float: v.real = real_of(row, setting.number); break;
    case host::Kind::Flag:
        v.given = setting.number >= 0.5;
        v.integer = v.given ? 1 : 0;
        break;
    case host::Kind::Colour:
        if (is_optional_colour(row)) {
            if (setting.text.empty()) return host::Value{};
            return host::parse_value(row, setting.text);
        }
        v.colour = {byte_of(setting.colour.r), byte_of(setting.colour.g), byte_of(setting.colour.b)};
        break;
    case host::Kind::File:
        if (setting.text.empty()) return host::Value{};
        return host::parse_value(row, setting.text);
    case host::Kind::Name:  // the common options' kinds, texts too
    case host::Kind::KeyValue:
    case host::Kind::Text:
    case host::Kind::Choice: return host::parse_value(row, setting.text);
    }
    return v;
}

}  // namespace planefx::frei0r
