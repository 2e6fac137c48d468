// MEMCPY123: exactly count bytes, forwards, whatever the alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "mattemix.h"
#include "module_loader.h"

namespace {

// Source and destination hold exactly count bytes (at every misalignment),
// so the address sanitizer catches a unit that reaches past the end, and an
// unaligned word or halfword access trips the alignment check.
TEST(Memcpy123, CopiesExactlyTheCountAtAnyAlignment) {
    planefx::test::LoadedModule module("mattemix");
    auto copy = module.fn<MEMCPY123_fn>("MEMCPY123");
    std::mt19937 rng(3);
    for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 12u, 13u, 64u, 66u, 255u, 1024u}) {
        for (uint32_t src_shift = 0; src_shift < 4; ++src_shift)
            for (uint32_t dst_shift = 0; dst_shift < 4; ++dst_shift) {
                SCOPED_TRACE(::testing::Message() << "count " << count << " shifts " << src_shift << "," << dst_shift);
                auto* src_block = static_cast<uint8_t*>(std::malloc(count + src_shift + 1));
                auto* dst_block = static_cast<uint8_t*>(std::malloc(count + dst_shift + 1));
                // Place the regions at the very end of their blocks.
                uint8_t *src = src_block + src_shift + 1, *dst = dst_block + dst_shift + 1;
                for (uint32_t i = 0; i < count; ++i) src[i] = uint8_t(rng());
                std::memset(dst_block, 0xa5, count + dst_shift + 1);
                copy(dst, src, count);
                EXPECT_EQ(std::memcmp(dst, src, count), 0);
                for (uint8_t* p = dst_block; p < dst; ++p) EXPECT_EQ(*p, 0xa5) << "byte before the destination";
                std::free(src_block);
                std::free(dst_block);
            }
    }
}

TEST(Memcpy123, ZeroCountTouchesNothing) {
    planefx::test::LoadedModule module("mattemix");
    auto copy = module.fn<MEMCPY123_fn>("MEMCPY123");
    copy(nullptr, nullptr, 0);
}

}  // namespace
