#include "module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "media/errors.h"
#include "media/names.h"

namespace fs = std::filesystem;

namespace planefx::host {

namespace {

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

const char* kHint =
    "Build the modules (cmake --build --preset default), or name their directory "
    "with --modules DIR or PLANEFX_MODULE_DIR.";

}  // namespace

std::string find_module_dir(const std::string& option) {
    auto checked = [](const std::string& dir, const std::string& from) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            throw Failure("module directory " + media::display_name(dir) + " (from " + from + ") is not a directory\n" +
                          kHint);
        return dir;
    };
    if (!option.empty()) return checked(option, "--modules");
    if (const char* env = std::getenv(kModuleDirVariable); env && *env) return checked(env, kModuleDirVariable);

    fs::path bin = executable_dir();
    std::vector<fs::path> candidates = {bin / PLANEFX_MODULE_DIR_FROM_BIN, bin / ".." / "modules"};
    std::string looked;
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_directory(c, ec)) return fs::weakly_canonical(c, ec).string();
        looked += (looked.empty() ? "" : " and ") + media::display_name(c.lexically_normal().string());
    }
    throw Failure("cannot find the planefx modules: looked in " + looked + "\n" + kHint);
}

Module::Module(const std::string& dir, const std::string& name) : path_((fs::path(dir) / (name + ".so")).string()) {
    std::error_code ec;
    if (!fs::exists(path_, ec))
        throw Failure("cannot load the " + name + " module: " + media::display_name(path_) + " does not exist\n" +
                      kHint);
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        throw Failure("cannot load the " + name + " module " + media::display_name(path_) + ": " +
                      (why ? why : "unknown error") + "\n" + kHint);
    }
}

Module::Module(const std::string& name, std::vector<std::pair<std::string, void*>> symbols)
    : path_(name + " (linked in)"), linked_(std::move(symbols)) {}

Module::~Module() {
    if (handle_) dlclose(handle_);
}

void* Module::symbol(const char* name) const {
    void* p = nullptr;
    if (handle_) {
        dlerror();
        p = dlsym(handle_, name);
    }
    for (const auto& [n, address] : linked_)
        if (n == name) p = address;
    if (!p)
        throw Failure(
            media::display_name(path_) + " does not export " + name +
            "\nIs it a planefx module built from this source tree? Rebuild it, or point --modules at the right "
            "directory.");
    return p;
}

}  // namespace planefx::host
