// `fxhost demo`: the built-in picture through every effect, with a gallery.
#pragma once

#include <memory>

#include "command.h"

namespace planefx::host {

// Writes the pictures and index.html into the gallery directory and prints
// where the gallery is; each picture is made by running the command shown
// beside it, as any command of fxhost runs.
std::unique_ptr<Command> demo_command(CLI::App& parent);

}  // namespace planefx::host
