// planefx_describe: writes the video editors' descriptions of the
// plug-ins (descriptions.h) into a folder, for the build and install.
//
//   planefx_describe kdenlive DIR   DIR/effects/*.xml, DIR/transitions/*.xml
//   planefx_describe shotcut DIR    DIR/NAME/meta.qml, DIR/NAME/ui.qml
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "descriptions.h"

int main(int argc, char** argv) {
    const std::string editor = argc == 3 ? argv[1] : "";
    if (editor != "kdenlive" && editor != "shotcut") {
        std::fprintf(stderr, "usage: planefx_describe kdenlive|shotcut DIR\n");
        return 2;
    }
    const auto files =
        editor == "kdenlive" ? planefx::frei0r::kdenlive_descriptions() : planefx::frei0r::shotcut_descriptions();
    const std::filesystem::path dir = argv[2];
    for (const auto& f : files) {
        const std::filesystem::path path = dir / f.path;
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        // Written beside and renamed, so that no half-written description
        // is left where an editor looks.
        const std::filesystem::path part = path.string() + ".part";
        std::ofstream out(part, std::ios::binary);
        out << f.text;
        out.close();
        if (!out || (std::filesystem::rename(part, path, ec), ec)) {
            std::fprintf(stderr, "planefx_describe: cannot write %s: %s\n", path.c_str(),
                         ec ? ec.message().c_str() : std::strerror(errno));
            std::filesystem::remove(part, ec);
            return 1;
        }
    }
    return 0;
}
