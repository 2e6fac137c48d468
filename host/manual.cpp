#include "manual.h"

#include <string_view>

#include "common_options.h"
#include "effects/effect.h"
#include "effects/module.h"
#include "memory_budget.h"

namespace planefx::host {

namespace {

// Text as roff shows it: a backslash is the escape character, and a line
// that starts with a dot or a quote would be read as a request.
std::string roff(std::string_view text) {
    std::string s;
    for (char c : text) {
        if (c == '\\') s += "\\e";
        else if (c == '-') s += "\\-";  // a minus, not a hyphen: options stay searchable and copyable
        else s += c;
        if (c == '\n') s += "\\&";
    }
    return (s.empty() || (s[0] != '.' && s[0] != '\'')) ? s : "\\&" + s;
}

std::string option_line(const char* short_name, const char* name, const char* value) {
    std::string s = ".TP\n\\fB";
    if (*short_name) s += roff(short_name) + "\\fR, \\fB";
    s += "\\-\\-" + roff(name) + "\\fR";
    if (*value) s += " \\fI" + roff(value) + "\\fR";
    return s + "\n";
}

std::string choices_of(const Param& p) {
    std::string s;
    for (const Choice& c : p.choices) s += (s.empty() ? "" : " ") + std::string(c.name);
    return s;
}

}  // namespace

std::string man_page() {
    std::string s = ".TH FXHOST 1 \"\" \"fxhost " PLANEFX_VERSION "\" \"User Commands\"\n";
    s += ".SH NAME\nfxhost \\- run the planefx effect modules on pictures and video\n";
    s += ".SH SYNOPSIS\n.B fxhost\n[\\fB\\-\\-modules\\fR \\fIDIR\\fR] \\fIEFFECT\\fR [\\fIOPTIONS\\fR] \\fIINPUT\\fR "
         "\\fIOUTPUT\\fR\n.br\n.B fxhost list\n.br\n.B fxhost demo\n[\\fIDIR\\fR]\n.br\n.B fxhost help\n"
         "[\\fIEFFECT\\fR]\n.br\n.B fxhost version\n";
    s += ".SH DESCRIPTION\nfxhost reads a picture, a picture sequence or a video, runs one effect module on every "
         "frame and writes the result. The output's format follows from its name. Every effect gives the same "
         "bytes on every platform.\n";
    s += ".SH COMMANDS\n.TP\n.B list\nthe effects and their parameters\n.TP\n.B demo \\fR[\\fIDIR\\fR]\nrender the "
         "built\\-in picture through every effect into DIR (default: gallery)\n.TP\n.B help \\fR[\\fIEFFECT\\fR]\nthe "
         "commands, or an effect's options\n.TP\n.B version\nthe version of fxhost\n";
    s += ".SH EFFECTS\n";
    for (const Effect* e : effects()) {
        s += ".SS " + roff(e->name) + "\n" + roff(e->summary) + ".\n" + roff(e->description) + "\n";
        for (const Param& p : e->params) {
            s += option_line("", p.name, value_name(p));
            s += roff(option_help(p));
            if (p.kind == Kind::Choice) s += "; one of: " + roff(choices_of(p));
            s += "\n";
        }
    }
    s += ".SH OPTIONS OF EVERY EFFECT\n";
    for (const CommonOption& o : common_options()) {
        if (o.form == CommonOption::Form::Positional) s += ".TP\n\\fI" + roff(value_name(o)) + "\\fR\n";
        else s += option_line(o.short_name, o.param.name, o.param.kind == Kind::Flag ? "" : value_name(o));
        s += roff(o.param.help) + "\n";
    }
    s += option_line("", "help", "") + "the effect's options\n";
    s += ".SH ENVIRONMENT\n.TP\n.B " + roff(kModuleDirVariable) +
         "\nthe directory of the effect modules, unless \\fB\\-\\-modules\\fR names one\n.TP\n.B " +
         roff(kMemoryBudgetVariable) +
         "\nthe memory the frames in flight may take: bytes, or a number followed by K, M or G (default: half of "
         "the memory available)\n";
    s += ".SH EXIT STATUS\n.TP\n.B 0\nsuccess\n.TP\n.B 1\nan input or output failed (a file that cannot be read "
         "or written, a damaged input, a full disk), or the run was stopped\n.TP\n.B 2\na wrong command line\n";
    s += ".SH EXAMPLES\n.nf\nfxhost toneshift \\-\\-hue 85 in.png out.png\nfxhost ringunwrap \\-\\-zoom 0.5 "
         "in.mkv out.mkv\n.fi\n";
    return s;
}

std::string bash_completion() {
    std::string commands = "list demo help version";
    std::string cases;
    for (const Effect* e : effects()) {
        commands += " " + std::string(e->name);
        std::string options = "--help";
        std::string values;
        for (const Param& p : e->params) {
            options += " --" + std::string(p.name);
            if (p.kind == Kind::Choice)
                values += "      --" + std::string(p.name) + ") words='" + choices_of(p) + "' ;;\n";
            // Pictures, and the files of fxhost's run (--engine-state FILE).
            if (p.kind == Kind::File || p.value_label) values += "      --" + std::string(p.name) + ") files=1 ;;\n";
        }
        for (const CommonOption& o : common_options()) {
            if (o.form == CommonOption::Form::Positional) continue;
            options += " --" + std::string(o.param.name);
            if (*o.short_name) options += " " + std::string(o.short_name);
        }
        cases += "  " + std::string(e->name) + ")\n    case $prev in\n" + values +
                 "      *) if [[ $cur == -* ]]; then words='" + options + "'; else files=1; fi ;;\n    esac ;;\n";
    }
    return "# bash completion of fxhost, made by fxhost from its own tables.\n"
           "_fxhost() {\n"
           "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "  local command='' words='' files=0 i\n"
           "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "    case ${COMP_WORDS[i]} in\n"
           "      --modules) ((i++)) ;;\n"
           "      -*) ;;\n"
           "      *) command=${COMP_WORDS[i]}; break ;;\n"
           "    esac\n"
           "  done\n"
           "  case $command in\n"
           "  '')\n"
           "    if [[ $prev == --modules ]]; then compopt -o dirnames 2>/dev/null; COMPREPLY=(); return; fi\n"
           "    if [[ $cur == -* ]]; then words='--modules --help --version -V'; else words='" +
           commands +
           "'; fi ;;\n"
           "  help) words='" +
           commands.substr(commands.find("version") + 8) +
           "' ;;\n"
           "  list|version) ;;\n"
           "  demo) compopt -o dirnames 2>/dev/null; COMPREPLY=(); return ;;\n" +
           cases +
           "  esac\n"
           "  if ((files)); then compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"));\n"
           "  else COMPREPLY=($(compgen -W \"$words\" -- \"$cur\")); fi\n"
           "}\n"
           "complete -F _fxhost fxhost\n";
}

}  // namespace planefx::host
