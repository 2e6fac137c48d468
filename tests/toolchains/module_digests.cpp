// planefx_digests DIR NAME... [--cases]
//
// Loads DIR/NAME.so (NAME.dll on Windows) for each NAME as a host does (in
// WebAssembly, where nothing is loaded at run time, the modules are linked
// in and DIR is not read), runs that module's share of the corpus and prints "NAME DIGEST" (with
// --cases, one "NAME/INDEX DIGEST" line per case first), after the line
// "portable_math DIGEST" of the mathematics every module carries
// (corpus.h). Built for Linux
// and cross-built for Windows, where it runs under Wine: the digests must be
// the same everywhere (tests/toolchains/expected_digests.txt).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "corpus.h"

#if defined(PLANEFX_LINKED_MODULES)
#include "formulatint.h"
#include "lensshift.h"
#include "mattemix.h"
#include "ringunwrap.h"
#include "toneshift.h"
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using planefx::corpus::Symbols;

#if defined(PLANEFX_LINKED_MODULES)
#elif defined(_WIN32)
constexpr const char* kSuffix = ".dll";
#else
constexpr const char* kSuffix = ".so";
#endif

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "planefx_digests: %s\n", message.c_str());
    exit(1);
}

#if defined(PLANEFX_LINKED_MODULES)

// The modules linked into the program: each exported name of the five
// headers, found by name as the loader would find it in the module's file.
class LoadedModule : public Symbols {
public:
    explicit LoadedModule(const std::string& name) : name_(name) {}

    void* find(const char* name) const override {
        struct Export {
            const char* module;
            const char* name;
            void* address;
        };
        const Export exports[] = {
            {"formulatint", "iMathColor0", reinterpret_cast<void*>(&iMathColor0)},
            {"formulatint", "gParseErr", &gParseErr},
            {"lensshift", "iRefract0", reinterpret_cast<void*>(&iRefract0)},
            {"lensshift", "fmod33", reinterpret_cast<void*>(&fmod33)},
            {"mattemix", "iAlphaCompose0", reinterpret_cast<void*>(&iAlphaCompose0)},
            {"mattemix", "MEMCPY123", reinterpret_cast<void*>(&MEMCPY123)},
            {"ringunwrap", "iPolar2Cartesian0", reinterpret_cast<void*>(&iPolar2Cartesian0)},
            {"toneshift", "iHSL0", reinterpret_cast<void*>(&iHSL0)},
            {"toneshift", "RGB2HSL", reinterpret_cast<void*>(&RGB2HSL)},
            {"toneshift", "HSL2RGB", reinterpret_cast<void*>(&HSL2RGB)},
        };
        for (const Export& e : exports)
            if (name_ == e.module && strcmp(name, e.name) == 0) return e.address;
        fail(name_ + " does not export " + name);
    }

private:
    std::string name_;
};

#else

class LoadedModule : public Symbols {
public:
    explicit LoadedModule(const std::string& path) : path_(path) {
#ifdef _WIN32
        handle_ = LoadLibraryA(path.c_str());
        if (!handle_) fail("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) fail(std::string("cannot load ") + dlerror());
#endif
    }
    ~LoadedModule() override {
#ifdef _WIN32
        FreeLibrary(handle_);
#else
        dlclose(handle_);
#endif
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    void* find(const char* name) const override {
#ifdef _WIN32
        void* p = reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        void* p = dlsym(handle_, name);
#endif
        if (!p) fail(path_ + " does not export " + name);
        return p;
    }

private:
#ifdef _WIN32
    HMODULE handle_;
#else
    void* handle_;
#endif
    std::string path_;
};

#endif

}  // namespace

int main(int argc, char** argv) {
    bool list_cases = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--cases") == 0) list_cases = true;
        else args.push_back(argv[i]);
    }
    if (args.size() < 2) {
        fprintf(stderr, "usage: planefx_digests MODULE-DIR NAME... [--cases]\n");
        return 2;
    }
    printf("portable_math %016llx\n", static_cast<unsigned long long>(planefx::corpus::portable_math_digest()));
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        const planefx::corpus::Entry* entry = planefx::corpus::kEntries;
        while (entry->module && name != entry->module) ++entry;
        if (!entry->module) fail("no corpus for module " + name + ": add one to tests/toolchains/corpus.cpp");
#if defined(PLANEFX_LINKED_MODULES)
        const LoadedModule module(name);
#else
        const LoadedModule module(args[0] + "/" + name + kSuffix);
#endif
        planefx::corpus::Digest digest;
        std::string cases;
        entry->run(module, digest, list_cases ? &cases : nullptr);
        printf("%s%s %016llx\n", cases.c_str(), name.c_str(), static_cast<unsigned long long>(digest.value()));
    }
    return 0;
}
