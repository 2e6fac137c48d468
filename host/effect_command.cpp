#include "effect_command.h"

#include <deque>

#include "common_options.h"
#include "media/errors.h"
#include "run.h"

namespace planefx::host {

namespace {

// What the command line gave for one row, where CLI11 stores it.
struct Given {
    std::string text;                // an option's value
    std::vector<std::string> texts;  // each value of a repeated option
    bool flag = false;
    CLI::Option* option = nullptr;
};

// The value of a row given once or not at all: as given, or its default.
Value value_of(const Param& p, const Given& g) {
    if (p.kind == Kind::Flag) {
        Value v;
        v.given = g.flag;
        v.integer = g.flag ? 1 : 0;
        return v;
    }
    return g.option->count() > 0 ? parse_value(p, g.text) : default_value(p);
}

class EffectCommand : public Command {
public:
    EffectCommand(CLI::App& parent, const Effect& effect)
        : Command(parent, effect.name, effect.summary), effect_(effect) {
        app().footer(effect.description);
        for (const Param& p : effect.params) {
            Given& g = own_.emplace_back();
            const std::string name = "--" + std::string(p.name);
            g.option =
                p.kind == Kind::Flag
                    ? app().add_flag(name, g.flag, option_help(p))
                    : app().add_option(name, g.text, option_help(p))->type_name(value_name(p))->allow_extra_args(false);
        }
        for (const CommonOption& o : common_options()) add(o, common_.emplace_back());
    }

    int run(const GlobalOptions& global) override {
        std::vector<Value> values;
        for (std::size_t i = 0; i < effect_.params.size(); ++i) values.push_back(value_of(effect_.params[i], own_[i]));
        RunOptions r;
        r.modules = global.modules;
        for (std::size_t i = 0; i < common_options().size(); ++i) {
            const Param& p = common_options()[i].param;
            if (common_options()[i].form == CommonOption::Form::Repeated)
                for (const std::string& text : common_[i].texts) p.field.fill(&r, parse_value(p, text));
            else p.field.fill(&r, value_of(p, common_[i]));
        }
        run_effect(effect_, values, r);
        return 0;
    }

    std::string missing(const CLI::ParseError&) const override {
        return "give an input and an output: fxhost " + std::string(effect_.name) + " [OPTIONS] INPUT OUTPUT";
    }

private:
    void add(const CommonOption& o, Given& g) {
        const Param& p = o.param;
        const std::string help = p.help;
        const std::string value = value_name(o);
        std::string names = "--" + std::string(p.name);
        if (*o.short_name) names = o.short_name + ("," + names);
        switch (o.form) {
        case CommonOption::Form::Positional:
            g.option = app().add_option(p.name, g.text, help)->required()->type_name(value);
            break;
        case CommonOption::Form::Repeated: g.option = app().add_option(names, g.texts, help)->type_name(value); break;
        case CommonOption::Form::Named:
            g.option = p.kind == Kind::Flag ? app().add_flag(names, g.flag, help)
                                            : app().add_option(names, g.text, help)->type_name(value);
            break;
        }
    }

    const Effect& effect_;
    // CLI11 keeps pointers into these: a deque never moves what it holds.
    std::deque<Given> own_, common_;
};

}  // namespace

std::unique_ptr<Command> effect_command(CLI::App& parent, const Effect& effect) {
    return std::make_unique<EffectCommand>(parent, effect);
}

void run_effect_command(const std::vector<std::string>& args, const GlobalOptions& global) {
    const Effect* effect = args.empty() ? nullptr : find_effect(args.front());
    if (!effect) throw UsageError("unknown effect or command '" + (args.empty() ? "" : args.front()) + "'");
    CLI::App app;
    std::unique_ptr<Command> command = effect_command(app, *effect);
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    command->run(global);
}

}  // namespace planefx::host
