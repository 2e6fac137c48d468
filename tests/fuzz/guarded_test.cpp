// The fuzz targets' planes: exactly the bytes asked for, against a page that
// faults, and buffers shared by planes that are exactly the union of what
// the planes cover. A fault in either would let a module's stray access
// pass unseen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "guarded.h"
#include "input.h"

namespace {

using planefx::fuzz::Arena;
using planefx::fuzz::Flush;
using planefx::fuzz::GuardedBuffer;
using planefx::fuzz::Input;
using planefx::fuzz::Layout;

uint8_t read(const uint8_t* p) { return *static_cast<const volatile uint8_t*>(p); }

TEST(GuardedBuffer, TheByteBeyondTheGuardedEndFaults) {
    for (std::size_t size : {0u, 1u, 7u, 4096u, 5000u}) {
        GuardedBuffer b;
        uint8_t* p = b.place(size, Flush::kEnd);
        std::memset(p, 1, size);
        EXPECT_DEATH(read(p + size), "") << size;
        p = b.place(size, Flush::kStart);
        std::memset(p, 2, size);
        EXPECT_DEATH(read(p - 1), "") << size;
    }
}

// A growing buffer moves to a bigger mapping; a smaller one reuses it, still
// against the guard.
TEST(GuardedBuffer, ReusedMappingsKeepTheGuards) {
    GuardedBuffer b;
    b.place(100, Flush::kEnd);
    uint8_t* p = b.place(9000, Flush::kEnd);
    EXPECT_DEATH(read(p + 9000), "");
    p = b.place(3, Flush::kEnd);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_DEATH(read(p + 3), "");
}

TEST(Layout, SharedBuffersAreTheUnionOfTheirPlanes) {
    struct Case {
        const char* what;
        int shares[3][3];  // plane, with, shift; plane -1 ends the list
        std::size_t sizes[4];
    };
    // Four planes covering [0, 10), [-3, 5), [0, 0) (nothing) and [2, 6).
    const Case cases[] = {
        {"apart", {{-1}}, {10, 8, 0, 4}},
        {"1 inside 0", {{1, 0, 4}, {-1}}, {10, 0, 4}},
        {"1 before 0", {{1, 0, -2}, {-1}}, {15, 0, 4}},
        {"3 after 1, then 1 into 0", {{3, 1, 10}, {1, 0, 0}, {-1}}, {19, 0}},
        {"an empty plane in 0", {{2, 0, 50}, {-1}}, {10, 8, 4}},
    };
    uint8_t bytes[64] = {};
    for (const Case& c : cases) {
        Layout l;
        l.plane(0, 10);
        l.plane(-3, 5);
        l.plane(0, 0);
        l.plane(2, 6);
        for (const auto& s : c.shares) {
            if (s[0] < 0) break;
            l.share(s[0], s[1], s[2]);
        }
        Arena a;
        Input in(bytes, sizeof bytes);
        l.build(a, Flush::kEnd, in);
        int i = 0;
        for (; i < a.count(); ++i) EXPECT_EQ(a.size(i), c.sizes[i]) << c.what << ", buffer " << i;
        for (; i < 4; ++i) EXPECT_EQ(c.sizes[i], 0u) << c.what << ": fewer buffers";
        // Every plane's bytes lie in its buffer.
        for (int q : {0, 1, 3}) {
            const std::ptrdiff_t lo = q == 0 ? 0 : q == 1 ? -3 : 2, hi = q == 0 ? 10 : q == 1 ? 5 : 6;
            bool inside = false;
            for (int b = 0; b < a.count(); ++b)
                inside = inside || (l.pointer(a, q) + lo >= a.data(b) && l.pointer(a, q) + hi <= a.data(b) + a.size(b));
            EXPECT_TRUE(inside) << c.what << ", plane " << q;
        }
    }
}

TEST(Layout, ShiftsBetweenSharedPlanesAreKept) {
    Layout l;
    l.plane(0, 8);
    l.plane(0, 8);
    l.plane(0, 8);
    l.share(1, 0, 3);
    l.share(2, 1, -5);
    uint8_t bytes[1] = {};
    Input in(bytes, 0);
    Arena a;
    l.build(a, Flush::kStart, in);
    ASSERT_EQ(a.count(), 1);
    EXPECT_EQ(l.pointer(a, 1) - l.pointer(a, 0), 3);
    EXPECT_EQ(l.pointer(a, 2) - l.pointer(a, 0), -2);
    EXPECT_EQ(a.size(0), 13u);  // from plane 2's start (-2) to plane 1's end (11)
}

}  // namespace
