// An engine's saved state: an engine loaded from it goes on exactly as the
// one saved, whatever texts ran before; bytes that are not such a state are
// refused, whichever byte is wrong, and leave the engine as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine_state.h"
#include "saved_engine.h"
#include "picture.h"
#include "text_generator.h"

namespace formulatint::test {
namespace {

// FNV-1a of the bytes, written out here rather than taken from the code
// under test, to sign bytes edited by hand.
uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 14695981039346656037u;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211u;
    }
    return h;
}

// The bytes with their last eight, the checksum, made to fit the rest.
std::string signed_again(std::string bytes) {
    bytes.resize(bytes.size() - 8);
    uint64_t h = fnv1a(bytes);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(h >> (8 * i)));
    return bytes;
}

constexpr std::size_t kPayload = kStateMagic.size() + 8;  // after the magic, the version and the length

// Texts that keep variables, draw from rnd, leave lines faulty or read only
// the pixel, from the generator and by hand.
std::string text_of(TextGenerator& gen) {
    static const char* const by_hand[] = {
        "k=k+1\nr+k", "rnd(255)", "s=s/2+r/2\ns", "t=rnd(9)+t\nt*g", "r+", "(", "frame*20+x", "q=q+rnd(3)\nq-b", ""};
    switch (gen.below(4)) {
    case 0: return gen.pick(by_hand);
    case 1: return gen.structured();
    case 2: return gen.pixel_expression(3);
    default: return gen.soup();
    }
}

struct Frames {
    std::vector<Picture> pictures;
};

// `count` frames of one size with random samples, the texts set.
Frames random_frames(std::mt19937& rng, int count, const std::string (&texts)[3]) {
    const int width = static_cast<int>(rng() % 6) + 1, height = static_cast<int>(rng() % 4) + 1;
    Frames f;
    for (int i = 0; i < count; ++i) {
        Picture& p = f.pictures.emplace_back(width, width + 1, height);
        for (planefx::test::Plane* plane : {&p.planes.r, &p.planes.g, &p.planes.b})
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) plane->at(x, y) = static_cast<uint8_t>(rng());
        p.texts(texts[0], texts[1], texts[2]);
        p.params.frameNumber = static_cast<int16_t>(i);
    }
    return f;
}

TEST(EngineState, ALoadedEngineGoesOnAsTheSavedOne) {
    for (uint32_t seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TextGenerator gen(seed);
        std::mt19937 rng(seed);
        const std::string texts[3] = {text_of(gen), text_of(gen), text_of(gen)};
        const int before = static_cast<int>(rng() % 4), after = 3;
        Frames frames = random_frames(rng, before + after, texts);
        Frames copies = frames;

        auto saved = std::make_unique<Engine>();
        for (int i = 0; i < before; ++i) math_color(*saved, frames.pictures[i].params);
        const std::string bytes = save_state(*saved);
        auto loaded = std::make_unique<Engine>();
        std::string why;
        ASSERT_TRUE(load_state(*loaded, bytes, why)) << why;
        EXPECT_EQ(save_state(*loaded), bytes);

        for (int i = before; i < before + after; ++i) {
            math_color(*saved, frames.pictures[i].params);
            math_color(*loaded, copies.pictures[i].params);
            EXPECT_TRUE(frames.pictures[i].planes == copies.pictures[i].planes) << "frame " << i;
        }
        EXPECT_EQ(differences(*saved, *loaded), "");
        if (HasFailure()) return;
    }
}

// What there is to save after texts that make names, draw and fail.
std::string a_state() {
    auto e = std::make_unique<Engine>();
    Picture p(3, 3, 2);
    p.texts("aa=aa+1\nab=rnd(9)+aa", "ab*2", "r+");
    math_color(*e, p.params);
    return save_state(*e);
}

TEST(EngineState, EveryTruncationAndEveryFlippedBitIsRefused) {
    const std::string good = a_state();
    auto engine = std::make_unique<Engine>();
    std::string why;
    ASSERT_TRUE(load_state(*engine, good, why)) << why;
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(load_state(*engine, good.substr(0, n), why)) << "the first " << n << " bytes";
    EXPECT_FALSE(load_state(*engine, good + '\0', why)) << "a byte more";
    for (std::size_t i = 0; i < good.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
            EXPECT_FALSE(load_state(*engine, bad, why)) << "byte " << i << ", bit " << bit;
        }
    // The engine is the one loaded from the good bytes all along.
    EXPECT_EQ(save_state(*engine), good);
}

// Bytes whose checksum fits but that no engine leaves, and the reason told.
struct Refused {
    const char* name;
    std::string (*edit)(std::string bytes);
    const char* why;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string bytes, const std::string& from, const std::string& to) {
    const std::size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

const Refused kRefused[] = {
    {"another_file", [](std::string) { return std::string("\x89PNG\r\n\x1a\n", 8); }, "is not an engine state"},
    {"empty", [](std::string) { return std::string(); }, "is not an engine state"},
    {"newer_format",
     [](std::string b) {
         b[kStateMagic.size()] = 2;
         return signed_again(b);
     },
     "of format 2, and this planefx reads format 1"},
    {"fewer_records_than_built_in",
     [](std::string b) {
         b[kPayload + 1] = 5;
         return signed_again(b);
     },
     "no run of formulatint leaves"},
    {"records_but_not_set_up",
     [](std::string b) {
         b[kPayload] = 0;
         return signed_again(b);
     },
     "no run of formulatint leaves"},
    {"parse_result_of_two",
     [](std::string b) {
         b[kPayload + 2] = 2;
         return signed_again(b);
     },
     "no run of formulatint leaves"},
    {"built_in_name_changed", [](std::string b) { return signed_again(replaced(b, "\x03sin", "\x03sun")); },
     "no run of formulatint leaves"},
    {"name_made_twice",
     [](std::string b) {
         return signed_again(replaced(b,
                                      "\x02"
                                      "ab",
                                      "\x02"
                                      "aa"));
     },
     "no run of formulatint leaves"},
    {"name_not_a_name",
     [](std::string b) {
         return signed_again(replaced(b,
                                      "\x02"
                                      "ab",
                                      "\x02"
                                      "a-"));
     },
     "no run of formulatint leaves"},
    {"made_name_a_function",
     [](std::string b) {
         const std::size_t at = b.find(
             "\x02"
             "ab");
         b[at + 3] = 1;
         return signed_again(b);
     },
     "no run of formulatint leaves"},
    {"length_not_the_files",
     [](std::string b) {
         b[kStateMagic.size() + 4] = static_cast<char>(b[kStateMagic.size() + 4] + 1);
         return signed_again(b);
     },
     "is damaged"},
};

class EngineStateRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(EngineStateRefused, WithItsReasonAndTheEngineAsItWas) {
    const std::string good = a_state();
    auto engine = std::make_unique<Engine>();
    std::string why;
    ASSERT_TRUE(load_state(*engine, good, why)) << why;
    ASSERT_TRUE(load_state(*engine, signed_again(good), why)) << "signed_again gives the same checksum: " << why;
    EXPECT_FALSE(load_state(*engine, GetParam().edit(good), why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    EXPECT_EQ(save_state(*engine), good);
}

INSTANTIATE_TEST_SUITE_P(Bytes, EngineStateRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace formulatint::test
