// One command of fxhost (an effect, `list`, `demo`): its options on the
// command line, and what it does once they are parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace planefx::host {

// What fxhost's own options, before the command, give every command.
struct GlobalOptions {
    std::string modules;  // --modules; empty: the default directory
};

class Command {
public:
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    CLI::App& app() const { return *app_; }
    // Runs the parsed command and returns its exit status; throws
    // UsageError or Failure (see exit_status_of).
    virtual int run(const GlobalOptions& global) = 0;

    // For a wrong command line: what to say when something required is
    // missing (CLI11's own text unless the command knows better), and whose
    // --help to point to.
    virtual std::string missing(const CLI::ParseError& e) const { return e.what(); }
    virtual std::string help_command() const { return "fxhost " + app_->get_name(); }

protected:
    // Adds the command to fxhost's command line.
    Command(CLI::App& parent, const std::string& name, const std::string& summary)
        : app_(parent.add_subcommand(name, summary)) {}

private:
    CLI::App* app_;
};

}  // namespace planefx::host
