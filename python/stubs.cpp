// planefx_stubs FILE: writes the Python package's type stubs, made from the
// effect tables, to FILE.
#include <cstdio>

#include "signatures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: planefx_stubs FILE\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    const std::string text = planefx::python::stub_text();
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
