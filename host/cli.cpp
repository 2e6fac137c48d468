#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <new>

#include "demo.h"
#include "effect.h"
#include "exit_status.h"
#include "media/errors.h"
#include "media/log.h"
#include "module.h"
#include "run.h"

namespace planefx::host {

namespace {

const char* type_name(const Param& p) {
    switch (p.kind) {
    case Kind::Int: return "INT";
    case Kind::Float: return "NUMBER";
    case Kind::Flag: return "";
    case Kind::Colour: return "COLOUR";
    case Kind::Text: return "EXPR";
    case Kind::Choice: return "MODE";
    case Kind::File: return "FILE";
    }
    return "";
}

// "hue shift in ... (an integer from -255 to 255, default 0; fills hueShift)"
std::string option_help(const Param& p) {
    std::string s = p.help;
    std::string details;
    if (p.kind != Kind::Flag && p.kind != Kind::File) details = describe_range(p);
    if (p.fallback) details += std::string(details.empty() ? "" : ", ") + "default " + p.fallback;
    if (p.required) details += std::string(details.empty() ? "" : ", ") + "required";
    if (!details.empty()) s += " (" + details + ")";
    if (*p.field.name) s += std::string(p.field.fill ? " [fills " : " [provides ") + p.field.name + "]";
    return s;
}

// Options every effect takes, besides its own.
struct CommonOptions {
    std::string input, output;
    std::string jobs;
    bool quiet = false;
    bool verbose = false;
    std::string codec, pixel_format, format;
    std::vector<std::string> codec_options;
};

void add_common_options(CLI::App* sub, CommonOptions& c) {
    sub->add_option("input", c.input, "input picture, picture sequence (in%04d.png), video, or - for standard input")
        ->required()
        ->type_name("INPUT");
    sub->add_option("output", c.output,
                    "output file; the format follows from its name (.png, .mkv, ...); out%04d.png for a sequence; "
                    "- for standard output (raw planes in NUT)")
        ->required()
        ->type_name("OUTPUT");
    sub->add_option("-j,--jobs", c.jobs, "frames processed at once (default: one per core)")->type_name("N");
    sub->add_flag("-q,--quiet", c.quiet, "no progress bar");
    sub->add_flag("-v,--verbose", c.verbose, "show FFmpeg's own messages");
    sub->add_option("--codec", c.codec,
                    "video encoder (default: png for .png, ffv1 or another lossless codec for video)")
        ->type_name("NAME");
    sub->add_option("--codec-option", c.codec_options, "an encoder option, e.g. crf=18; may be repeated")
        ->type_name("KEY=VALUE");
    sub->add_option("--pixel-format", c.pixel_format, "encoder pixel format, e.g. yuv420p (default: closest to RGB)")
        ->type_name("NAME");
    sub->add_option("--format", c.format, "output container, e.g. matroska, nut, mp4 (default: from the name)")
        ->type_name("NAME");
}

std::string list_text() {
    std::string s;
    for (const Effect* e : effects()) {
        s += std::string(e->name) + ": " + e->summary + "   (" + e->name + ".so, entry " + e->entry + ")\n";
        for (const Param& p : e->params) {
            std::string opt =
                "--" + std::string(p.name) + (p.kind == Kind::Flag ? "" : " " + std::string(type_name(p)));
            char buf[64];
            std::snprintf(buf, sizeof buf, "  %-24s", opt.c_str());
            s += buf + option_help(p) + "\n";
        }
        s += "\n";
    }
    s += "Every effect also takes INPUT OUTPUT, -j N, -q, -v, --codec, --codec-option, --pixel-format and --format;\n"
         "fxhost EFFECT --help tells more.\n";
    return s;
}

const char* kFooter =
    "Examples:\n"
    "  fxhost demo                                   render the gallery into ./gallery\n"
    "  fxhost list                                   the effects and their parameters\n"
    "  fxhost toneshift --hue 85 in.png out.png\n"
    "  ffmpeg -i in.mp4 -c:v rawvideo -f nut - | fxhost ringunwrap - - | ffmpeg -i - out.mp4\n"
    "\n"
    "Modules are loaded from --modules DIR, else $PLANEFX_MODULE_DIR, else the installation's\n"
    "lib/planefx or the build tree's modules directory, next to the program's own directory.";

std::string first_command(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--modules") {
            ++i;
            continue;
        }
        if (a.empty() || a[0] != '-') return a;
        if (a == "--") return i + 1 < args.size() ? args[i + 1] : "";
    }
    return "";
}

bool known_command(const std::string& name) { return name == "list" || name == "demo" || find_effect(name); }

// Names the first argument that neither the command nor fxhost itself takes.
std::string unexpected(const CLI::App& sub, const std::vector<std::string>& args) {
    std::size_t positionals = 0;
    bool after_command = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (!after_command) {
            if (a == sub.get_name()) after_command = true;
            if (a == "--modules") ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            std::string name = a.substr(0, a.find('='));
            const CLI::Option* o = nullptr;
            try {
                o = sub.get_option_no_throw(name);
                if (!o && sub.get_parent()) o = sub.get_parent()->get_option_no_throw(name);
            } catch (...) {}
            if (!o) return "'" + sub.get_name() + "' has no option " + name;
            if (o->get_type_size() != 0 && a.find('=') == std::string::npos) ++i;
            continue;
        }
        if (++positionals > 2) return "unexpected argument '" + a + "': give one input and one output";
    }
    return "unexpected arguments";
}

}  // namespace

std::string shell_line(const std::vector<std::string>& args) {
    std::string s = "fxhost";
    for (const std::string& a : args) {
        bool plain = !a.empty() && std::all_of(a.begin(), a.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) ||
                   std::string_view("-_.,/=%+:#").find(c) != std::string_view::npos;
        });
        if (plain) {
            s += " " + a;
        } else {
            std::string q = "'";
            for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            s += " " + q + "'";
        }
    }
    return s;
}

namespace {

int parse_and_run(const std::vector<std::string>& args) {
    const std::string command = first_command(args);
    if (!command.empty() && !known_command(command)) {
        print_error("unknown effect or command '" + command +
                    "'\nRun 'fxhost list' for the effects, 'fxhost --help' for the commands.");
        return kExitUsage;
    }

    CLI::App app{"fxhost: runs the planefx effect modules on pictures and video.", "fxhost"};
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string("fxhost ") + PLANEFX_VERSION);
    std::string modules;
    app.add_option("--modules", modules, "directory of the effect modules (overrides $PLANEFX_MODULE_DIR)")
        ->type_name("DIR");

    CLI::App* list = app.add_subcommand("list", "list the effects and their parameters");
    std::string demo_dir = "gallery", demo_size;
    bool demo_quiet = false;
    CLI::App* demo = app.add_subcommand("demo", "render the built-in picture through every effect into a gallery");
    demo->add_option("dir", demo_dir, "where the gallery goes (default: ./gallery)")->type_name("DIR");
    demo->add_option("--size", demo_size, "picture size (default 640x400)")->type_name("WxH");
    demo->add_flag("-q,--quiet", demo_quiet, "print only where the gallery is");
    demo->footer(
        "Writes source.png and the other inputs, one picture per command, and index.html with the command line "
        "of each.");
    list->footer("");

    CommonOptions common;
    std::map<const Effect*, CLI::App*> subs;
    std::map<const Effect*, std::vector<std::string>> texts;
    std::map<const Effect*, std::vector<CLI::Option*>> opts;
    // Flags are stored as bools; keep them apart from the texts.
    std::map<const Effect*, std::unique_ptr<bool[]>> flags;
    for (const Effect* e : effects()) {
        CLI::App* sub = app.add_subcommand(e->name, e->summary);
        sub->footer(e->description);
        subs[e] = sub;
        texts[e].resize(e->params.size());
        flags[e] = std::make_unique<bool[]>(e->params.size());
        for (std::size_t i = 0; i < e->params.size(); ++i) {
            const Param& p = e->params[i];
            const std::string name = "--" + std::string(p.name);
            CLI::Option* o = p.kind == Kind::Flag ? sub->add_flag(name, flags[e][i], option_help(p))
                                                  : sub->add_option(name, texts[e][i], option_help(p))
                                                        ->type_name(type_name(p))
                                                        ->allow_extra_args(false);
            opts[e].push_back(o);
        }
        add_common_options(sub, common);
    }

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string where = "fxhost";
        for (const Effect* eff : effects())
            if (subs[eff]->parsed()) where += std::string(" ") + eff->name;
        if (demo->parsed()) where += " demo";
        std::string what = e.what();
        CLI::App* sub = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
        if (dynamic_cast<const CLI::RequiredError*>(&e)) {
            if (sub == &app) what = "give a command: an effect, list or demo";
            else if (find_effect(sub->get_name()))
                what = "give an input and an output: fxhost " + sub->get_name() + " [OPTIONS] INPUT OUTPUT";
        } else if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
            what = unexpected(*sub, args);
        }
        print_error(what + "\nRun '" + where + " --help' for the options.");
        return kExitUsage;
    }

    {
        if (list->parsed()) {
            std::fputs(list_text().c_str(), stdout);
            return 0;
        }
        if (demo->parsed()) {
            DemoOptions d;
            d.dir = demo_dir;
            d.modules = modules;
            d.quiet = demo_quiet;
            if (!demo_size.empty()) {
                int w = 0, h = 0;
                char extra = 0;
                if (std::sscanf(demo_size.c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 16 || h < 16 || w > 4096 ||
                    h > 4096)
                    throw UsageError("--size: '" + demo_size + "' is not WIDTHxHEIGHT, each from 16 to 4096");
                d.width = w;
                d.height = h;
            }
            return run_demo(d);
        }
        for (const Effect* e : effects()) {
            if (!subs[e]->parsed()) continue;
            std::vector<Value> values(e->params.size());
            for (std::size_t i = 0; i < e->params.size(); ++i) {
                const Param& p = e->params[i];
                if (p.kind == Kind::Flag) {
                    values[i].given = flags[e][i];
                    values[i].integer = flags[e][i] ? 1 : 0;
                } else if (opts[e][i]->count() > 0) {
                    values[i] = parse_value(p, texts[e][i]);
                } else {
                    values[i] = default_value(p);
                }
            }
            RunOptions r;
            r.input = common.input;
            r.output.path = common.output;
            r.output.codec = common.codec;
            r.output.pixel_format = common.pixel_format;
            r.output.format = common.format;
            for (const std::string& kv : common.codec_options) {
                std::size_t eq = kv.find('=');
                if (eq == std::string::npos || eq == 0)
                    throw UsageError("--codec-option: '" + kv + "' is not KEY=VALUE");
                r.output.codec_options.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
            }
            if (!common.jobs.empty())
                r.jobs = static_cast<int>(
                    parse_value(int_param("jobs", 1, 1024, nullptr, "", Field{}), common.jobs).integer);
            r.quiet = common.quiet;
            r.modules = modules;
            media::set_verbose(common.verbose);
            run_effect(*e, values, r);
            return 0;
        }
        return kExitUsage;
    }
}

}  // namespace

int run_command_line(const std::vector<std::string>& args) {
    return exit_status_of([&] { return parse_and_run(args); });
}

}  // namespace planefx::host
