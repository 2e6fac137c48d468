// Files for the tests, through the media library alone: a fresh directory
// per test, and the tests' exactly sized planes written to and read from
// pictures and video.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/picture.h"
#include "media/reader.h"
#include "planes.h"

namespace planefx::test {

// A fresh directory for one test, removed afterwards.
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Names in the directory (temporary files of the host included).
    std::vector<std::string> listing() const;
    std::string dir_;
};

// Random planes; pitch == width.
Rgb random_rgb(int width, int height, std::uint32_t seed);
Plane random_grey(int width, int height, std::uint32_t seed);

// Between the host's pictures and the tests' exactly sized planes.
Rgb to_rgb(const media::Picture& pic);
media::Picture to_picture(const Rgb& rgb);
media::Picture to_picture(const Plane& grey);

void write_png(const std::string& path, const Rgb& rgb);
void write_png(const std::string& path, const Plane& grey);
Rgb read_rgb(const std::string& path);
Plane read_grey(const std::string& path);
// All frames of a video as planes.
std::vector<Rgb> read_frames(const std::string& path);
// A video of the given frames, losslessly.
void write_video(const std::string& path, const std::vector<Rgb>& frames);

// `frames` frames of the same random bytes in a pixel format of FFmpeg's,
// as raw video in NUT; false where NUT cannot hold the format. Tagged: in
// Matroska instead, which tells the frames' colour matrix (BT.709) and
// range (full).
bool write_raw_frames(const std::string& path, int pixel_format, int width, int height, int frames, std::uint32_t seed,
                      bool tagged = false);
// The reader's next frame through its conversion of the whole frame, and
// through the same conversion in `count` bands (DecodedFrame's bands) on
// four threads at once, the last band first; `cut` is the number of bands
// it cut.
media::Picture converted_whole(media::Reader& reader);
media::Picture converted_in_bands(media::Reader& reader, int count, int* cut = nullptr);
// Whether the pixels of two pictures are the same (their padding aside).
bool same_pixels(const media::Picture& a, const media::Picture& b);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace planefx::test
