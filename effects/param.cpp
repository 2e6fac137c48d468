#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "param.h"
#include "media/errors.h"

namespace planefx::host {

namespace {

struct NamedColour {
    const char* name;
    Colour colour;
};
constexpr NamedColour kColours[] = {
    {"black", {0, 0, 0}},    {"white", {255, 255, 255}}, {"grey", {128, 128, 128}}, {"gray", {128, 128, 128}},
    {"red", {255, 0, 0}},    {"green", {0, 255, 0}},     {"blue", {0, 0, 255}},     {"yellow", {255, 255, 0}},
    {"cyan", {0, 255, 255}}, {"magenta", {255, 0, 255}},
};

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

[[noreturn]] void bad(const Param& p, const std::string& text, const std::string& why) {
    throw UsageError("--" + std::string(p.name) + ": '" + text + "' " + why);
}

bool parse_byte(std::string_view s, std::uint8_t& out) {
    if (s.empty() || s.size() > 3) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_colour(const std::string& text, Colour& out) {
    for (const NamedColour& n : kColours) {
        if (text == n.name) {
            out = n.colour;
            return true;
        }
    }
    if (text.size() == 7 && text[0] == '#') {
        std::uint8_t v[3];
        for (int i = 0; i < 3; ++i) {
            int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
            if (hi < 0 || lo < 0) return false;
            v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        out = {v[0], v[1], v[2]};
        return true;
    }
    std::string_view s = text;
    std::size_t c1 = s.find(','), c2 = c1 == s.npos ? s.npos : s.find(',', c1 + 1);
    if (c2 == s.npos || s.find(',', c2 + 1) != s.npos) return false;
    return parse_byte(s.substr(0, c1), out.r) && parse_byte(s.substr(c1 + 1, c2 - c1 - 1), out.g) &&
           parse_byte(s.substr(c2 + 1), out.b);
}

// Numbers are refused with blanks before or after them, as with neither:
// the library's readers would skip those before and stop at those after,
// and where "5 " is refused, " 5" must not quietly pass.
void refuse_blanks(const Param& p, const std::string& text, const std::string& range) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    if (!text.empty() && (blank(text.front()) || blank(text.back())))
        bad(p, text, "is not " + range + ": leave out the blanks");
}

}  // namespace

std::string describe_range(const Param& p) {
    switch (p.kind) {
    case Kind::Int: return "an integer from " + number(p.min) + " to " + number(p.max);
    case Kind::Float: return "a number from " + number(p.min) + " to " + number(p.max);
    case Kind::Flag: return "a flag";
    case Kind::Colour: return "R,G,B of 0 to 255 each, #rrggbb or a name such as black";
    case Kind::Text: return "a text of at most " + number(p.max) + " characters";
    case Kind::Choice: {
        std::string s = "one of ";
        for (std::size_t i = 0; i < p.choices.size(); ++i) s += std::string(i ? ", " : "") + p.choices[i].name;
        return s;
    }
    case Kind::File: return "a picture or video file";
    case Kind::Name: return "a name";
    case Kind::KeyValue: return "KEY=VALUE";
    }
    return "";
}

const char* value_name(const Param& p) {
    if (p.value_label) return p.value_label;
    switch (p.kind) {
    case Kind::Int: return "INT";
    case Kind::Float: return "NUMBER";
    case Kind::Flag: return "";
    case Kind::Colour: return "COLOUR";
    case Kind::Text: return "EXPR";
    case Kind::Choice: return "MODE";
    case Kind::File: return "FILE";
    case Kind::Name: return "NAME";
    case Kind::KeyValue: return "KEY=VALUE";
    }
    return "";
}

std::string option_help(const Param& p) {
    std::string s = p.help;
    std::string details;
    if (p.kind != Kind::Flag && p.kind != Kind::File && !p.value_label) details = describe_range(p);
    if (p.fallback) details += std::string(details.empty() ? "" : ", ") + "default " + p.fallback;
    if (p.required) details += std::string(details.empty() ? "" : ", ") + "required";
    if (!details.empty()) s += " (" + details + ")";
    if (*p.field.name) s += std::string(p.field.fill ? " [fills " : " [provides ") + p.field.name + "]";
    return s;
}

Value parse_value(const Param& p, const std::string& text) {
    Value v;
    v.given = true;
    v.text = text;
    switch (p.kind) {
    case Kind::Int: {
        refuse_blanks(p, text, describe_range(p));
        errno = 0;
        char* end = nullptr;
        long long n = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE) bad(p, text, "is not " + describe_range(p));
        if (n < p.min || n > p.max) bad(p, text, "is out of range: give " + describe_range(p));
        v.integer = n;
        break;
    }
    case Kind::Float: {
        refuse_blanks(p, text, describe_range(p));
        errno = 0;
        char* end = nullptr;
        float f = std::strtof(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(f)) bad(p, text, "is not " + describe_range(p));
        if (f < p.min || f > p.max) bad(p, text, "is out of range: give " + describe_range(p));
        v.real = f;
        break;
    }
    case Kind::Flag: v.integer = 1; break;
    case Kind::Colour:
        if (!parse_colour(text, v.colour)) bad(p, text, "is not " + describe_range(p));
        break;
    case Kind::Text:
        if (text.size() > p.max)
            throw UsageError("--" + std::string(p.name) + ": the text is " + std::to_string(text.size()) +
                             " characters long; the effect takes at most " + number(p.max) +
                             "\nShorten it, e.g. by leaving out blanks.");
        break;
    case Kind::Choice: {
        bool found = false;
        for (const Choice& c : p.choices) {
            if (text == c.name) {
                v.integer = c.value;
                found = true;
            }
        }
        if (!found) bad(p, text, "is not known: give " + describe_range(p));
        break;
    }
    case Kind::File:
        if (text.empty()) throw UsageError("--" + std::string(p.name) + ": give a file name");
        break;
    case Kind::Name: break;
    case Kind::KeyValue: {
        std::size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0) bad(p, text, "is not " + describe_range(p));
        break;
    }
    }
    return v;
}

Value default_value(const Param& p) {
    if (p.kind == Kind::Flag) return Value{};
    if (!p.fallback) return Value{};
    Value v = parse_value(p, p.fallback);
    return v;
}

std::string identifier(const char* option) {
    std::string s = option;
    for (char& c : s)
        if (c == '-') c = '_';
    return s;
}

std::string as_identifiers(std::span<const Param> rows, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i + 2;
        if (text.compare(i, 2, "--") == 0) {
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
                ++end;
            const std::string name = text.substr(i + 2, end - i - 2);
            bool known = false;
            for (const Param& row : rows) known = known || name == row.name;
            if (known) {
                out += identifier(name.c_str());
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::size_t row_index(std::span<const Param> rows, const char* name) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::strcmp(rows[i].name, name) == 0) return i;
    std::abort();  // a name missing from the effect's own table is a bug
}

}  // namespace planefx::host
