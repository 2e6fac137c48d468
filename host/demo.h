// `fxhost demo`: the built-in picture through every effect, with a gallery.
#pragma once

#include <string>

namespace planefx::host {

struct DemoOptions {
    std::string dir = "gallery";
    std::string modules;  // --modules, passed on to every run
    int width = 640, height = 400;
    bool quiet = false;
};

// Writes the pictures and index.html into options.dir and prints where
// the gallery is; returns the exit status.
int run_demo(const DemoOptions& options);

}  // namespace planefx::host
