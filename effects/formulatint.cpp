// formulatint: one expression per colour channel, evaluated for every pixel.
#include "formulatint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/formulatint_block.h"
#include "effects/formulatint_check.h"
#include "engine.h"
#include "saved_engine.h"
#include "effects/nearest_name.h"
#include "media/errors.h"
#include "media/log.h"
#include "media/partial_files.h"
#include "module.h"

namespace planefx::host {
namespace {

constexpr Param kParams[] = {
    text_param("red", FORMULATINT_MAX_EXPR, "r", "expression for the new red", PLANEFX_FIELD(MathColorParams, redExpr)),
    text_param("green", FORMULATINT_MAX_EXPR, "g", "expression for the new green",
               PLANEFX_FIELD(MathColorParams, greenExpr)),
    text_param("blue", FORMULATINT_MAX_EXPR, "b", "expression for the new blue",
               PLANEFX_FIELD(MathColorParams, blueExpr)),
    command_line_flag("allow-faulty",
                      "run faulty texts (lines the grammar does not take, blank texts, names that no text assigns) "
                      "as they stand, each fault told as a warning; without it, fxhost refuses them before the run, "
                      "with the line and column of each fault"),
    command_line_file("engine-state",
                      "the engine's state (its variables, rnd's generator, the value of the last line) is loaded "
                      "from FILE before the first frame, where FILE exists, and FILE is replaced by the state the "
                      "last frame leaves once the output is complete, so that a run of the next frames (--frames) "
                      "goes on exactly where this one ended; without it, each run starts with a fresh engine"),
};
// The texts in the order the module evaluates them.
constexpr std::size_t kTexts[] = {param_index(kParams, "red"), param_index(kParams, "green"),
                                  param_index(kParams, "blue")};
constexpr std::size_t kAllowFaulty = param_index(kParams, "allow-faulty");
constexpr std::size_t kEngineState = param_index(kParams, "engine-state");

// --- the texts checked before the run ------------------------------------------
//
// The module says nothing about a faulty text: a line or a whole text that
// gives no value, whose channel quietly takes another, or a name that reads
// as 0 because nothing assigns it. So the programs that run the effect
// parse the three texts beforehand (twice, see formulatint_faults), on an
// engine in the state of the one that will run them (for fxhost a fresh
// one, as the module's engine is at the first pixel), and hear of every
// fault through the engine's diagnostic hook. What they hear then holds
// until the texts change: a faulty line is one whose tokens no rule takes,
// and the tokens never change; a name that got a record keeps it, and a
// name that found the pool used up finds it so at every later pixel, the
// pool only ever filling; a blank text stays blank, and a name that no text
// assigns stays 0. The pool and the variables are the ones the three texts
// share, so they are checked in the module's order on one engine.

using formulatint::Diagnostic;

void hear(void* context, const Diagnostic& d) { static_cast<std::vector<Diagnostic>*>(context)->push_back(d); }

// A character of a text as a message shows it: control characters escaped,
// so that a carriage return cannot garble the message; everything else,
// tabs and the bytes of UTF-8 characters included, as it is.
std::string shown(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\t' || (u >= 32 && u != 127)) return std::string(1, c);
    if (c == '\r') return "\\r";
    if (c == '\n') return "\\n";
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", u);
    return buf;
}
std::string shown(const std::string& s) {
    std::string out;
    for (char c : s) out += shown(c);
    return out;
}
bool continues_utf8(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The line of a text that holds an offset, and the offset's place in it.
struct Place {
    int line = 1;             // from 1
    int column = 1;           // in characters, from 1
    std::string text;         // the line, without its newline
    std::size_t in_line = 0;  // the offset within `text`
};
Place place_of(const std::string& text, std::size_t offset) {
    Place p;
    std::size_t start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') ++p.line, start = i + 1;
    std::size_t end = text.find('\n', start);
    p.text = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    p.in_line = offset - start;
    for (std::size_t i = start; i < offset; ++i) p.column += !continues_utf8(text[i]);
    return p;
}

// The line, and a caret under the offset: each character of the line is as
// wide there as it is shown (tabs stay tabs, so both lines keep the stops).
std::string pointed_at(const Place& p) {
    std::string caret;
    for (std::size_t i = 0; i < p.in_line && i < p.text.size(); ++i) {
        if (p.text[i] == '\t') caret += '\t';
        else if (!continues_utf8(p.text[i])) caret += std::string(shown(p.text[i]).size(), ' ');
    }
    return "\n    " + shown(p.text) + "\n    " + caret + "^";
}

// The token as written, a UTF-8 character that the scanner cut after its
// first byte made whole again.
std::string token_text(const std::string& text, const Diagnostic& d) {
    std::size_t begin = static_cast<std::size_t>(d.offset);
    std::size_t end = begin + static_cast<std::size_t>(d.length);
    while (end < text.size() && continues_utf8(text[end])) ++end;
    return text.substr(begin, end - begin);
}

std::string unexpected(const std::string& text, const Diagnostic& d) {
    const std::string token = "'" + shown(token_text(text, d)) + "'";
    switch (d.token) {
    case 0: return "end of the text";
    case '\n': return "end of the line";
    case formulatint::TOK_NUMBER: return "number " + token;
    case formulatint::TOK_VARIABLE: return "variable " + token;
    case formulatint::TOK_FUNCTION: return "function " + token;
    default: return token;
    }
}

// "a, b or c".
std::string listed(const std::vector<std::string>& items, const char* last) {
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) s += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    return s;
}

std::string expected(std::uint16_t mask) {
    using namespace formulatint;
    // The host ends every text with a newline, so the text never ends
    // inside a line: where it could end, a newline could stand.
    if (mask & 1u << kNewline) mask = static_cast<std::uint16_t>(mask & ~(1u << kEnd));
    std::vector<std::string> names;
    for (int t = 0; t < kTerminals; ++t)
        if (mask & 1u << t) names.push_back(kTerminalNames[t]);
    return listed(names, " or ");
}

// Why a name gets no variable.
std::string unusable(const std::string& text, const Diagnostic& d) {
    const std::string name = "'" + token_text(text, d) + "'";
    if (d.kind == Diagnostic::kNameTooLong)
        return "the name " + name + " has " + std::to_string(d.length) + " characters; a name has at most " +
               std::to_string(formulatint::kNameMax);
    return "the name " + name + " would be a new variable, but the " +
           std::to_string(formulatint::kPoolSize - formulatint::kBuiltinNames) +
           " places for new names are taken (the table holds " + std::to_string(formulatint::kPoolSize) + " names, " +
           std::to_string(formulatint::kBuiltinNames) +
           " of them built in; the names of all three texts count together)";
}

// A name's likely intent, when a name that holds a value is one edit away:
// the same letters in another case ('PI', 'R'), or one letter added,
// dropped, changed or swapped with its neighbour ('widht', 'sine'). One
// letter is one edit from any other, so single letters get only the first.
bool one_edit_apart(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() == b.size()) {
        bool same_ignoring_case = true;
        for (std::size_t i = 0; i < a.size(); ++i)
            same_ignoring_case = same_ignoring_case && lower(a[i]) == lower(b[i]);
        if (same_ignoring_case) return true;
    }
    return a.size() >= 2 && b.size() >= 2 && edit_distance(a, b) == 1;
}

// "; did you mean 'x'?", from the names that hold a value: built in, or
// assigned by a text.
std::string suggestion(const formulatint::Engine& engine, const std::string& name) {
    std::vector<std::string> near;
    for (int i = 0; i < engine.records_used; ++i) {
        const formulatint::symrec& s = engine.records[i];
        if (s.assigned && s.name != name && one_edit_apart(name, s.name))
            near.push_back("'" + std::string(s.name) + "'");
    }
    return near.empty() ? "" : "; did you mean " + listed(near, " or ") + "?";
}

// One message per faulty line, per name without a variable or that no text
// assigns, and for a blank text, in the order of the text. A line that is
// faulty because of a name without a variable is told once, with the
// name's reason; a text that is blank only because its lines are faulty,
// through its faulty lines.
std::vector<FormulatintFault> messages(const formulatint::Engine& engine, const std::string& options,
                                       const std::string& text, const std::vector<Diagnostic>& heard) {
    bool syntax_errors = false;
    for (const Diagnostic& d : heard) syntax_errors = syntax_errors || d.kind == Diagnostic::kSyntaxError;
    std::vector<FormulatintFault> out;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const Diagnostic& d = heard[i];
        FormulatintFault fault{FormulatintFault::kFaultyLine, ""};
        std::size_t at = static_cast<std::size_t>(d.offset);
        switch (d.kind) {
        case Diagnostic::kSyntaxError:
            fault.message = "unexpected " + unexpected(text, d) + "; expected " + expected(d.expected);
            break;
        case Diagnostic::kNameTooLong:
        case Diagnostic::kPoolUsedUp:
            fault.message = unusable(text, d);
            // The parser's report of the same token follows, unless the line
            // was faulty already.
            if (i + 1 < heard.size() && heard[i + 1].kind == Diagnostic::kSyntaxError &&
                heard[i + 1].offset == d.offset)
                ++i;
            break;
        case Diagnostic::kNoValue:
            if (syntax_errors) continue;
            fault = {FormulatintFault::kBlank, "the text is blank; give 0 for a channel of 0"};
            at = 0;
            break;
        case Diagnostic::kUnassignedRead: {
            const std::string name = token_text(text, d);
            fault = {FormulatintFault::kUnassigned, "the name '" + name +
                                                        "' is neither built in nor assigned by any text, so it "
                                                        "reads as 0" +
                                                        suggestion(engine, name)};
            break;
        }
        }
        const Place p = place_of(text, at);
        fault.message = options + ", line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + ": " +
                        fault.message + pointed_at(p);
        out.push_back(std::move(fault));
    }
    return out;
}

}  // namespace

std::vector<FormulatintFault> formulatint_faults(formulatint::Engine& engine, const std::vector<Value>& values,
                                                 std::string (*option)(const Param& row)) {
    // The texts are evaluated on the engine itself, which then gets back
    // the copy taken before: a copy of an engine is a snapshot of it.
    struct Restore {
        formulatint::Engine& engine;
        const std::unique_ptr<formulatint::Engine> saved = std::make_unique<formulatint::Engine>(engine);
        ~Restore() { engine = *saved; }
    } restore{engine};
    std::vector<Diagnostic> heard;
    engine.diagnostic_hook = hear;
    engine.diagnostic_context = &heard;
    formulatint::initParser(engine);

    // Equal texts fault alike: told once, under all their options.
    struct Checked {
        std::vector<std::string> options;
        std::string text;
        std::vector<Diagnostic> heard;
    };
    std::vector<Checked> checked;
    std::size_t checked_of[std::size(kTexts)];  // the entry of each row
    // Twice over, as at the first two pixels: every assignment there is
    // happens in the first round, since the texts do the same at every
    // pixel, so the reads of a name that nothing has assigned in the second
    // are of a name that no text assigns. Whatever else there is to hear,
    // the first round tells.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < std::size(kTexts); ++i) {
            const std::size_t row = kTexts[i];
            const std::string& text = values[row].text;
            // As the module normalises it: every line ends with a newline.
            const std::string normalised = text.empty() ? "0\n" : text + "\n";
            heard.clear();
            formulatint::pParseString(engine, normalised.c_str());
            if (round == 1) {
                if (checked[checked_of[i]].options.front() != option(kParams[row])) continue;  // an equal text's
                // A name's first read in each text is the one told.
                std::vector<Diagnostic>& reads = checked[checked_of[i]].heard;
                std::vector<std::string> told;
                for (const Diagnostic& d : heard) {
                    if (d.kind != Diagnostic::kUnassignedRead) continue;
                    const std::string name = token_text(normalised, d);
                    if (std::find(told.begin(), told.end(), name) != told.end()) continue;
                    told.push_back(name);
                    reads.push_back(d);
                }
                continue;
            }
            std::erase_if(heard, [](const Diagnostic& d) { return d.kind == Diagnostic::kUnassignedRead; });
            const std::string name = option(kParams[row]);
            checked_of[i] = checked.size();
            for (std::size_t c = 0; c < checked.size(); ++c)
                if (checked[c].text == text) checked[c].options.push_back(name), checked_of[i] = c;
            if (checked_of[i] == checked.size()) checked.push_back({{name}, text, heard});
        }
    }

    std::vector<FormulatintFault> faults;
    for (Checked& c : checked) {
        std::stable_sort(c.heard.begin(), c.heard.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.offset < b.offset; });
        for (FormulatintFault& f : messages(engine, listed(c.options, " and "), c.text, c.heard))
            faults.push_back(std::move(f));
    }
    return faults;
}

std::string formulatint_faults_message(const std::vector<FormulatintFault>& faults, bool running,
                                       const std::string& remedy) {
    std::string s =
        faults.size() == 1 ? "a faulty expression:\n" : std::to_string(faults.size()) + " faults in the expressions:\n";
    bool kinds[3] = {};
    for (const FormulatintFault& f : faults) s += f.message + "\n", kinds[f.kind] = true;
    const std::string takes = running ? "takes" : "would take";
    std::vector<std::string> effects;
    if (kinds[FormulatintFault::kFaultyLine])
        effects.push_back("A faulty line gives no value: its channel " + takes +
                          " that of the text's last good line, or of the evaluation before it.");
    if (kinds[FormulatintFault::kBlank])
        effects.push_back("A blank text gives no value: its channel " + takes + " that of the evaluation before it.");
    if (kinds[FormulatintFault::kUnassigned])
        effects.push_back("A name that no text assigns is a variable that keeps the 0 it starts with.");
    for (std::size_t i = 0; i < effects.size(); ++i) s += (i ? "\n" : "") + effects[i];
    if (!remedy.empty()) s += "\n" + remedy;
    return s;
}

namespace {

// Refuses faulty texts (UsageError), or with --allow-faulty tells their
// faults as warnings.
std::string option_of(const Param& row) { return "--" + std::string(row.name); }

void check_texts(formulatint::Engine& engine, const std::vector<Value>& values) {
    const std::vector<FormulatintFault> faults = formulatint_faults(engine, values, option_of);
    if (faults.empty()) return;
    if (values[kAllowFaulty].given) {
        for (const FormulatintFault& f : faults) media::warn(f.message);
        return;
    }
    throw UsageError(
        formulatint_faults_message(faults, false, "Correct the text, or give --allow-faulty to run it as it stands."));
}

// --engine-state FILE: the engine a run starts from, read before the
// first frame (a fresh one where FILE does not exist), and the one it ends
// with, written under a temporary name beside FILE from the start (so that
// a FILE that cannot be replaced is told before any work) and given FILE's
// name only once the output is complete. A run that fails or is stopped
// leaves FILE as it was, so running it again starts where it started.
class EngineStateFile {
public:
    explicit EngineStateFile(const std::string& path) : path_(path) {
        namespace fs = std::filesystem;
        const fs::path p(path);
        std::error_code error;
        if (fs::is_directory(p, error))
            throw UsageError("the engine state " + path + " is a directory\nName a file for --engine-state.");
        const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
        claim_.emplace(dir, path);
        std::string temp = claim_->temp_template("." + p.filename().string());
        if (dir != ".") temp = (fs::path(dir) / temp).string();
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            throw UsageError("cannot write the engine state " + path + ": " + std::strerror(errno) +
                             "\nName a file in a directory you can write to.");
        close(fd);
        temp_ = temp;
    }
    ~EngineStateFile() {
        if (!temp_.empty()) unlink(temp_.c_str());
    }
    EngineStateFile(const EngineStateFile&) = delete;
    EngineStateFile& operator=(const EngineStateFile&) = delete;

    // Loads FILE into the engine, if it exists.
    void load(formulatint::Engine& engine) const {
        std::error_code error;
        if (!std::filesystem::exists(path_, error) && !error) return;  // the first run: a fresh engine
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            throw UsageError("cannot read the engine state " + path_ + ": " + std::strerror(errno));
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in.bad()) throw UsageError("cannot read the engine state " + path_ + ": " + std::strerror(errno));
        std::string why;
        if (!formulatint::load_state(engine, bytes.str(), why))
            throw UsageError("the engine state " + path_ + " " + why +
                             "\nName the file an earlier run of fxhost formulatint --engine-state wrote, or remove "
                             "it to start from a fresh engine.");
    }

    // Replaces FILE by the engine's state.
    void save(const formulatint::Engine& engine) {
        const std::string bytes = formulatint::save_state(engine);
        std::ofstream out(temp_, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out || std::rename(temp_.c_str(), path_.c_str()) != 0)
            throw Failure("cannot write the engine state " + path_ + ": " + std::strerror(errno) +
                          "\nThe output is complete; the state file is as it was before the run.");
        temp_.clear();
    }

private:
    std::string path_, temp_;
    std::optional<media::PartialFiles> claim_;
};

// With fxhost's own module, the frames run on engines of fxhost's own, the
// module's code linked in: on one engine, fresh as a freshly loaded
// module's (or as --engine-state left it), frame after frame, until the
// engine says the frames no longer depend on one another; then each thread
// evaluates on a clone of it. A module the user named elsewhere is called
// frame after frame, as it stands: its engine cannot be cloned.
class FormulatintRunner : public Runner {
public:
    FormulatintRunner(const Effect& e, const Module& m, const std::vector<Value>& values) : values_(values) {
        const iMathColor0_fn entry = m.entry<iMathColor0_fn>(e.entry);  // fails on a module without it
        if (!m.own()) entry_ = entry;
        if (values[kEngineState].given) {
            if (entry_)
                throw UsageError(
                    "--engine-state needs fxhost's own formulatint module: another module's engine cannot be "
                    "saved or loaded\nLeave out --modules (and $PLANEFX_MODULE_DIR), or --engine-state.");
            state_file_ = std::make_unique<EngineStateFile>(values[kEngineState].text);
            state_file_->load(*engine_);
        }
        // The texts are checked on the engine that will run them.
        check_texts(*engine_, values);
    }
    void process(Frame& f) override {
        MathColorParams b = formulatint_block(values_, f.source, f.index);
        if (entry_) return entry_(&b);
        if (!independent_) return formulatint::math_color(*engine_, b);
        std::unique_ptr<formulatint::Engine> clone = take_clone();
        formulatint::math_color(*clone, b);
        std::lock_guard lock(mutex_);
        if (state_file_ && f.index >= last_index_) {
            // The frames go on from a clone no longer: the state the last
            // frame leaves is that of the clone that ran it, as the frames
            // change nothing a later frame reads.
            last_index_ = f.index;
            if (!last_) last_ = std::make_unique<formulatint::Engine>();
            formulatint::clone(*last_, *clone);
        }
        clones_.push_back(std::move(clone));
    }
    bool frames_independent(Frame& f) override {
        if (entry_) return false;
        // The rule reads the block's texts; nothing is evaluated.
        const MathColorParams b = formulatint_block(values_, f.source, f.index);
        independent_ = formulatint::frames_independent(*engine_, b);
        return independent_;
    }
    void finish() override {
        if (state_file_) state_file_->save(last_ ? *last_ : *engine_);
    }

private:
    // A clone of the engine for one frame: engine_ no longer changes, and
    // whatever frames a clone evaluated, it writes any other as engine_
    // would.
    std::unique_ptr<formulatint::Engine> take_clone() {
        {
            std::lock_guard lock(mutex_);
            if (!clones_.empty()) {
                std::unique_ptr<formulatint::Engine> c = std::move(clones_.back());
                clones_.pop_back();
                return c;
            }
        }
        auto c = std::make_unique<formulatint::Engine>();
        formulatint::clone(*c, *engine_);
        return c;
    }

    iMathColor0_fn entry_ = nullptr;  // null: the engine's code linked in
    std::vector<Value> values_;
    const std::unique_ptr<formulatint::Engine> engine_ = std::make_unique<formulatint::Engine>();
    bool independent_ = false;
    std::mutex mutex_;
    std::vector<std::unique_ptr<formulatint::Engine>> clones_;
    std::unique_ptr<EngineStateFile> state_file_;
    // With --engine-state, once the frames run on clones: the engine after
    // the latest frame run so far.
    std::unique_ptr<formulatint::Engine> last_;
    std::int64_t last_index_ = -1;
};

constexpr const char* kLanguage =
    "Each text is an expression over the pixel's r, g, b (0 to 255), its position x, y, the picture's "
    "width and height, and frame (the frame number from 0; the block holds 16 bits, so frame 32768 is "
    "passed as -32768 and the count wraps every 65536 frames). Operators: + - * / ^ ( ) and = to assign a "
    "variable; functions: sin cos atan ln exp sqrt abs sig rnd; constants pi and e. A text may hold "
    "several lines (separated by newlines); its value is that of its last line. Variables keep their "
    "values from pixel to pixel and frame to frame, so frames run in order on one thread, unless the texts "
    "read nothing but the pixel (no assignment, no rnd): then several frames run at once, with the same "
    "output. The result is "
    "rounded and limited to 0..255. Green and blue \"0\" (or empty) give a red-only picture with green "
    "and blue 0; three equal texts are evaluated once per pixel.\n\n"
    "A name is a letter and the letters and digits after it, at most 31 characters. The names live in one "
    "table of 32, 19 of them built in, so 13 new names fit, over all three texts and every frame together. A "
    "faulty line (one the grammar does not take, or one with a name that gets no variable) gives no value: "
    "its channel takes that of the text's last good line, or of the evaluation before it; so does a blank text "
    "(an empty one is 0). A name that is neither built in nor assigned by any of the texts reads as 0 (names are "
    "case-sensitive: PI is not pi).";

}  // namespace

extern const Effect formulatint_effect;

MathColorParams formulatint_block(const std::vector<Value>& values, Picture& picture, std::int64_t index) {
    MathColorParams b{};
    fill_block(formulatint_effect, values, &b);
    b.redPlane = picture.r();
    b.greenPlane = picture.g();
    b.bluePlane = picture.b();
    const BlockGeometry g = block_geometry(picture);
    b.width = g.width;
    b.pitch = g.pitch;
    b.height = g.height;
    // The block holds 16 bits: frame 32768 is passed as -32768, and the
    // count goes on from there, wrapping every 65536 frames.
    b.frameNumber = static_cast<std::int16_t>(static_cast<std::uint16_t>(index & 0xffff));
    return b;
}

const Effect formulatint_effect{
    .name = "formulatint",
    .entry = "iMathColor0",
    .summary = "per-pixel colour expressions",
    .description = kLanguage,
    .params = kParams,
    .in_order = true,
    .make = &make_runner<FormulatintRunner, formulatint_effect>,
};

}  // namespace planefx::host
