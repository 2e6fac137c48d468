// fxhost: the command-line host of the planefx effect modules.
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return planefx::host::run_command_line(args);
}
