// The command line as derived from the tables: the options every effect
// takes come from one table, into --help, `fxhost list` and the run's
// settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>

#include "common_options.h"
#include "effects/effect.h"
#include "host_support.h"
#include "media/errors.h"
#include "run.h"

namespace planefx::test {
namespace {

using host::CommonOption;

// Fixture for the tests that run fxhost as a process of its own; the CommonOptions tests further
// down need no process and go straight to the table's rows.
class CommandLine : public ScratchDirTest {
protected:
    // Standard output goes to a file that is read back whole. Each call uses the same stdout.txt,
    // so callers keep the returned text and not the path. A bad exit status is recorded as a
    // failure, with stderr shown, but the text is still returned and the test goes on.
    std::string stdout_of(const std::vector<std::string>& args) {
        ProcessOptions o;
        o.stdout_path = path("stdout.txt");
        ProcessResult r = fxhost(args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(o.stdout_path);
    }
};

TEST_F(CommandLine, ListNamesEveryCommonOption) {
    std::istringstream list(stdout_of({"list"}));
    std::string line, common;
    // If no line starts with these words, `common` stays empty and the comparison below fails.
    while (std::getline(list, line))
        if (line.starts_with("Every effect also takes")) common = line;
    // The literal fixes wording and order, so a new common option must be added here too. The loop
    // after it asks the reverse: that no row of the table is left out of the sentence.
    EXPECT_EQ(common,
              "Every effect also takes INPUT OUTPUT, -j N, -q, -v, --codec, --codec-option, --pixel-format, "
              "--format, --frames, --keep-going-past-damage, --allow-lists and --allow-gaps;");
    for (const CommonOption& o : host::common_options()) {
        // The sentence has "-j N" and no "--jobs", so a row with a short name is looked for by
        // that name. A row without one holds an empty string there, not a null pointer, as its
        // first character is read.
        const std::string named = o.form == CommonOption::Form::Positional ? o.value_name
                                  : *o.short_name                          ? o.short_name
                                                                           : "--" + std::string(o.param.name);
        EXPECT_NE(common.find(named), std::string::npos) << named;
    }
}

TEST_F(CommandLine, EachEffectsHelpHasItsOwnAndTheCommonOptions) {
    for (const host::Effect* e : host::effects()) {
        const std::string help = stdout_of({e->name, "--help"});
        for (const host::Param& p : e->params)
            EXPECT_NE(help.find("--" + std::string(p.name)), std::string::npos) << e->name << " --" << p.name;
        for (const CommonOption& o : host::common_options()) {
            const std::string named =
                o.form == CommonOption::Form::Positional ? o.value_name : "--" + std::string(o.param.name);
            EXPECT_NE(help.find(named), std::string::npos) << e->name << " " << named;
            // The help text is looked for as one string, so --help must print it just as the table
            // has it, with no line break put in to wrap it.
            EXPECT_NE(help.find(o.param.help), std::string::npos) << e->name << " " << named;
        }
    }
}

TEST_F(CommandLine, HelpAndVersionAreCommandsToo) {
    // Both sides write the same stdout.txt. That works because each call has read its text back
    // before the other call starts.
    EXPECT_EQ(stdout_of({"help"}), stdout_of({"--help"}));
    for (const host::Effect* e : host::effects())
        EXPECT_EQ(stdout_of({"help", e->name}), stdout_of({e->name, "--help"}));
    EXPECT_EQ(stdout_of({"help", "list"}), stdout_of({"list", "--help"}));
    const std::string version = stdout_of({"--version"});
    // Only the start is fixed, so a new version number needs no change here; the other two
    // spellings are held to the same output.
    EXPECT_TRUE(version.starts_with("fxhost ")) << version;
    EXPECT_EQ(stdout_of({"version"}), version);
    EXPECT_EQ(stdout_of({"-V"}), version);
}

TEST_F(CommandLine, AMistypedCommandGetsTheNearestName) {
    const struct {
        const char* typed;
        const char* suggested;  // empty: none
    } cases[] = {
        {"toenshift", "toneshift"},
        {"lenshift", "lensshift"},
        {"formulatnt", "formulatint"},
        {"ringunwarp", "ringunwrap"},
        {"matemix", "mattemix"},
        {"lsit", "list"},
        {"hepl", "help"},
        {"blur", ""},
        {"generate-all", ""},
    };
    // A swap of two letters ("lsit") or a lost one ("lenshift") still gets a suggestion.
    // "generate-all" gets none although it begins with the command generate: a shared beginning is
    // not enough.
    for (const auto& c : cases) {
        const ProcessResult r = fxhost({c.typed, "in.png", "out.png"});
        EXPECT_EQ(r.status, 2) << c.typed;
        EXPECT_NE(r.err.find("unknown effect or command '" + std::string(c.typed) + "'"), std::string::npos) << r.err;
        const std::size_t hint = r.err.find("did you mean");
        if (*c.suggested)
            EXPECT_NE(r.err.find("did you mean '" + std::string(c.suggested) + "'?"), std::string::npos) << r.err;
        else EXPECT_EQ(hint, std::string::npos) << r.err;
    }
    // A name given to help is looked up the same way, with the same exit status and suggestion.
    const ProcessResult r = fxhost({"help", "toenshift"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("did you mean 'toneshift'?"), std::string::npos) << r.err;
}

// The manual page names every effect and every option of the tables, and
// renders without a warning.
TEST_F(CommandLine, TheManualPageHasEveryRow) {
    const std::string page = stdout_of({"generate", "man"});
    // In the page's source a hyphen of an option is written \- so that it prints as a minus sign:
    // "key-upper" is looked for as \-\-key\-upper.
    const auto dashed = [](const std::string& name) {
        std::string s;
        for (char c : name) s += c == '-' ? std::string("\\-") : std::string(1, c);
        return "\\-\\-" + s;
    };
    for (const host::Effect* e : host::effects()) {
        // The newline in the searched text makes the name end the heading, so a longer name that
        // begins the same does not count.
        EXPECT_NE(page.find(".SS " + std::string(e->name) + "\n"), std::string::npos) << e->name;
        for (const host::Param& p : e->params) EXPECT_NE(page.find(dashed(p.name)), std::string::npos) << p.name;
    }
    for (const CommonOption& o : host::common_options())
        if (o.form != CommonOption::Form::Positional) {
            EXPECT_NE(page.find(dashed(o.param.name)), std::string::npos) << o.param.name;
        }
    write_file(path("fxhost.1"), page);
    ProcessOptions o;
    o.stdout_path = path("rendered.txt");
    // -ww turns on all of groff's warnings. -P hands -cbou to the terminal driver, which then
    // leaves out escape sequences and overstriking, so that words can be found in the rendered
    // text as plain strings.
    const ProcessResult r = run_process("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-P-cbou", path("fxhost.1")}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    // groff can warn and still exit with 0, so the empty stderr is what shows that there was no
    // warning.
    EXPECT_EQ(r.err, "");
    const std::string text = read_file(o.stdout_path);
    EXPECT_NE(text.find("EFFECTS"), std::string::npos);
    EXPECT_NE(text.find("PLANEFX_MEMORY_BUDGET"), std::string::npos);
}

// What bash offers after each command line, with the completion fxhost
// makes of its tables.
TEST_F(CommandLine, BashCompletesCommandsOptionsAndChoices) {
    write_file(path("completion.bash"), stdout_of({"generate", "bash-completion"}));
    // Does what bash does on Tab: sets COMP_WORDS and COMP_CWORD, calls _fxhost and prints
    // COMPREPLY, sorted and on one line. The last word is the one being completed, so {"fxhost",
    // "tone"} gives COMP_CWORD=1. Each offer is followed by a space, and no offers at all give a
    // single space, not an empty string.
    const auto offered = [&](const std::vector<std::string>& words) {
        std::string script = "source " + path("completion.bash") + "\nCOMP_WORDS=(";
        // Single quotes keep bash from expanding the word, so a word here must not contain one
        // itself.
        for (const std::string& w : words) script += "'" + w + "' ";
        script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                  "\n_fxhost\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n";
        write_file(path("ask.bash"), script);
        ProcessOptions o;
        o.stdout_path = path("offered.txt");
        const ProcessResult r = run_process("/bin/bash", {path("ask.bash")}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(o.stdout_path);
    };
    // Completion needs only the name, so the file may be empty.
    write_file(path("map.png"), "");
    EXPECT_EQ(offered({"fxhost", "tone"}), "toneshift ");
    EXPECT_EQ(offered({"fxhost", "l"}), "lensshift list ");
    // --modules takes the word after it, so "ring" is still completed as the command.
    EXPECT_EQ(offered({"fxhost", "--modules", "dir", "ring"}), "ringunwrap ");
    EXPECT_EQ(offered({"fxhost", "mattemix", "--mo"}), "--mode ");
    EXPECT_EQ(offered({"fxhost", "mattemix", "--mode", "range"}), "range-inside range-outside ");
    EXPECT_EQ(offered({"fxhost", "toneshift", "--h"}), "--help --hue ");
    EXPECT_NE(offered({"fxhost", "toneshift", "--"}).find("--keep-going-past-damage"), std::string::npos);
    EXPECT_EQ(offered({"fxhost", "lensshift", "--map", path("ma")}), path("map.png") + " ");
    EXPECT_EQ(offered({"fxhost", "help", "ma"}), "mattemix ");
    EXPECT_EQ(offered({"fxhost", "formulatint", "--engine-state", path("ma")}), path("map.png") + " ");
}

// Returns a reference into the table, which must outlive the call. A name not in the table throws
// out_of_range, which the tests' UsageError handlers do not catch, so a misspelt row cannot pass
// for a refused value.
const CommonOption& row(const std::string& name) {
    for (const CommonOption& o : host::common_options())
        if (name == o.param.name) return o;
    throw std::out_of_range("no common option " + name);
}

// A value as written on the command line, validated and stored by its row.
host::RunOptions given(const std::vector<std::pair<std::string, std::string>>& options) {
    host::RunOptions r;
    for (const auto& [name, text] : options) {
        const CommonOption& o = row(name);
        // The options are applied in the order given, to one RunOptions. A refusal leaves by
        // exception, so a caller never sees half-filled settings.
        o.param.field.fill(&r, host::parse_value(o.param, text));
    }
    return r;
}

// --frames FIRST:END, either left out, as the run takes it; and what is no
// such range, refused with the reason.
TEST(CommonOptions, FramesAreARangeOfIndices) {
    // Leading zeros do not mean octal: "007:010" is 7 to 10. An END left out is nullopt, not a
    // large number, as INT64_MAX is itself a valid END.
    const struct {
        const char* text;
        std::int64_t first;
        std::optional<std::int64_t> end;
    } kept[] = {{"0:1", 0, 1},
                {"12:300", 12, 300},
                {"5:", 5, std::nullopt},
                {":7", 0, 7},
                {":", 0, std::nullopt},
                {"007:010", 7, 10},
                {"0:9223372036854775807", 0, INT64_MAX}};
    for (const auto& c : kept) {
        const host::RunOptions r = given({{"frames", c.text}});
        EXPECT_EQ(r.first_frame, c.first) << c.text;
        EXPECT_EQ(r.end_frame, c.end) << c.text;
        // The text is kept as typed, "007:010" and not "7:10".
        EXPECT_EQ(r.frames_given, c.text);
    }
    // Signs and spaces are refused, though the usual library conversions would skip them. "1:2:3"
    // is split at its first colon, so END is the part at fault, and a number too large for 64 bits
    // is refused, not clamped.
    const struct {
        const char* text;
        const char* why;
    } refused[] = {{"", "there is no ':'"},
                   {"5", "there is no ':'"},
                   {"3:3", "END must be greater than FIRST"},
                   {"9:2", "END must be greater than FIRST"},
                   {"-1:2", "FIRST is not a frame index"},
                   {"+1:2", "FIRST is not a frame index"},
                   {" 1:2", "FIRST is not a frame index"},
                   {"1:2 ", "END is not a frame index"},
                   {"1:2:3", "END is not a frame index"},
                   {"a:b", "FIRST is not a frame index"},
                   {"1.5:3", "FIRST is not a frame index"},
                   {"99999999999999999999:", "FIRST is not a frame index"}};
    for (const auto& c : refused) {
        try {
            given({{"frames", c.text}});
            ADD_FAILURE() << "'" << c.text << "' was taken";
        } catch (const UsageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("--frames '" + std::string(c.text) + "': " + c.why), std::string::npos) << message;
            EXPECT_NE(message.find("\nGive FIRST:END"), std::string::npos) << message;
        }
    }
    // Without --frames the run has the same range as with ":".
    EXPECT_EQ(given({}).first_frame, 0);
    EXPECT_EQ(given({}).end_frame, std::nullopt);
}

TEST(CommonOptions, FillTheRunsSettings) {
    // Flags take an empty text, and quiet and verbose do not cancel each other.
    host::RunOptions r = given({{"input", "in.mkv"},
                                {"output", "out%04d.png"},
                                {"jobs", "4"},
                                {"quiet", ""},
                                {"verbose", ""},
                                {"codec", "libx264"},
                                {"codec-option", "crf=18"},
                                {"codec-option", "x264-params=keyint=1"},
                                {"pixel-format", "yuv420p"},
                                {"format", "mp4"}});
    EXPECT_EQ(r.input, "in.mkv");
    EXPECT_EQ(r.output.path, "out%04d.png");
    EXPECT_EQ(r.jobs, 4);
    EXPECT_TRUE(r.quiet);
    EXPECT_TRUE(r.verbose);
    EXPECT_EQ(r.output.codec, "libx264");
    using KV = std::pair<std::string, std::string>;
    // A repeated --codec-option adds to the list in order. Each is split at its first '=', so
    // "x264-params=keyint=1" gives the value "keyint=1".
    EXPECT_EQ(r.output.codec_options, (std::vector<KV>{{"crf", "18"}, {"x264-params", "keyint=1"}}));
    EXPECT_EQ(r.output.pixel_format, "yuv420p");
    EXPECT_EQ(r.output.format, "mp4");
}

TEST(CommonOptions, RefuseWhatTheirRowsDoNotTake) {
    const struct {
        const char* name;
        const char* text;
        const char* message;
    } table[] = {
        {"jobs", "0", "--jobs: '0' is out of range: give an integer from 1 to 1024"},
        {"jobs", "1025", "--jobs: '1025' is out of range: give an integer from 1 to 1024"},
        {"jobs", "two", "--jobs: 'two' is not an integer from 1 to 1024"},
        {"codec-option", "crf", "--codec-option: 'crf' is not KEY=VALUE"},
        {"codec-option", "=18", "--codec-option: '=18' is not KEY=VALUE"},
    };
    // 0 and 1025 lie just outside the range and get another message than "two", which is no
    // number. "=18" has its '=' but an empty key, and is refused like "crf". Messages are compared
    // whole, so a change of wording must be made here too.
    for (const auto& t : table) {
        try {
            given({{t.name, t.text}});
            ADD_FAILURE() << "accepted --" << t.name << " " << t.text;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), t.message);
        }
    }
}

}  // namespace
}  // namespace planefx::test
