// The bits of one value as another type of the same size: std::bit_cast
// where the C++ library has it, and otherwise the compiler's built-in that
// the library's is made of (the WebAssembly toolchain's libc++ lacks it).
// Either way exact, free of undefined behaviour, and usable in constant
// expressions, as the mathematics' tables need.
#pragma once

#include <version>

#if defined(__cpp_lib_bit_cast) && __cpp_lib_bit_cast >= 201806L
#include <bit>
#endif

namespace planefx {

template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "bit_cast between types of different sizes");
#if defined(__cpp_lib_bit_cast) && __cpp_lib_bit_cast >= 201806L
    return std::bit_cast<To>(from);
#else
    return __builtin_bit_cast(To, from);
#endif
}

}  // namespace planefx
