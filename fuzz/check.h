// How a fuzz target reports a promise that did not hold: what broke and the
// case, on standard error, then abort(), which libFuzzer records as a crash
// with the input that caused it.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "guarded.h"

namespace planefx::fuzz {

[[noreturn]] inline void fail(const std::string& what, const std::string& details = "") {
    std::fprintf(stderr, "\n%s: %s\n", program_invocation_short_name, what.c_str());
    if (!details.empty()) std::fprintf(stderr, "  %s\n", details.c_str());
    std::abort();
}

// Fails unless the two arenas hold the same bytes; the case is described
// only then.
template <class Describe>
void expect_same(const Arena& got, const Arena& want, const char* what, Describe describe) {
    const std::string where = got.difference(want);
    if (!where.empty()) fail(std::string(what) + ": " + where, describe());
}

}  // namespace planefx::fuzz
