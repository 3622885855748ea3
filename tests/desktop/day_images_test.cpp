/*
 * Checks the calendar-leaf pictures, one small and one large PNG for each day of the month, and
 * the choice of day from a clock. Day numbers outside 1 to 31 are clamped to the nearest end. The
 * PNG bytes are first examined raw, then decoded to RGBA, and single pixels are sampled at places
 * given as fractions of the width, so the same checks serve both sizes.
 */
#include "desktop/day_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "domain/clock.h"
#include "support/local_zone.h"

namespace tamrisk::main {
namespace {

// Walks the chunks after the 8-byte signature. Each has a 4-byte big-endian length, a 4-byte type,
// the data and a 4-byte checksum, so the step is 12 + length: IHDR with 13 bytes of data leads
// from 8 to 33.
std::vector<std::string> chunk_types(std::span<const uint8_t> png) {
  std::vector<std::string> types;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t length = (uint32_t{png[pos]} << 24) | (uint32_t{png[pos + 1]} << 16) |
                            (uint32_t{png[pos + 2]} << 8) | png[pos + 3];
    types.emplace_back(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
    pos += 12 + length;
  }
  return types;
}

struct Pixel {
  uint8_t r, g, b, a;
};

// Rows follow each other without padding, 4 bytes to a pixel. There is no range check, so x and y
// must lie inside the image.
Pixel at(const RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(DayImages, LookupClampsAtBothEnds) {
  struct Case {
    uint32_t day;
    size_t index;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {30, 29}, {31, 30}, {32, 30}, {UINT32_MAX, 30}};
  for (const Case& c : cases) EXPECT_EQ(day_image_index(c.day), c.index) << c.day;
  // Comparing the data pointers shows that a clamped day gives the very same bytes, not an equal
  // copy.
  EXPECT_EQ(small_day_png(0).data(), small_day_png(1).data());
  EXPECT_EQ(large_day_png(99).data(), large_day_png(31).data());
}

TEST(DayImages, EveryDayIsADistinctPlainRgbaPngOfItsSize) {
  std::set<std::vector<uint8_t>> seen;
  for (uint32_t day = 1; day <= 31; ++day) {
    for (auto [png, side] : {std::pair{small_day_png(day), kSmallDayImageSize},
                             std::pair{large_day_png(day), kLargeDayImageSize}}) {
      ASSERT_EQ(chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << day;
      // Bytes 24 and 25 follow the 8-byte signature, the 8-byte chunk head and the 4-byte width
      // and height.
      ASSERT_EQ(png[24], 8) << "bit depth";
      ASSERT_EQ(png[25], 6) << "colour type RGBA";
      auto image = decode_png(png);
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(image->width, side);
      EXPECT_EQ(image->height, side);
      EXPECT_EQ(image->rgba.size(), size_t{side} * side * 4);
      seen.insert(image->rgba);
    }
  }
  // 31 days in 2 sizes: a picture used for two days would make the set smaller.
  EXPECT_EQ(seen.size(), 62u);
}

TEST(DayImages, LeafHasClearCornersADarkBandAndAWhiteFaceWithBlackDigits) {
  for (const RgbaImage& image : {decode_small_day_image(8), decode_large_day_image(8)}) {
    const uint32_t n = image.width;
    EXPECT_EQ(at(image, 0, 0).a, 0);
    EXPECT_EQ(at(image, n - 1, n - 1).a, 0);
    EXPECT_EQ(at(image, n - 1, 0).a, 0);

    const Pixel band = at(image, n / 2, n / 8 + n / 32);
    EXPECT_EQ(band.a, 255);
    // The three channels must average below 80 of 255.
    EXPECT_LT(band.r + band.g + band.b, 3 * 80);

    // The face: white near the frame, black where the 8's middle bar runs.
    const Pixel face = at(image, n / 2, n - n / 8);
    EXPECT_EQ(face.r + face.g + face.b, 3 * 255);
    int black = 0;
    for (uint32_t y = n * 3 / 8; y < n * 7 / 8; ++y)
      for (uint32_t x = n / 4; x < n * 3 / 4; ++x) {
        const Pixel p = at(image, x, y);
        black += p.a == 255 && p.r == 0 && p.g == 0 && p.b == 0;
      }
    // The searched area is half the width by half the height, a quarter of the image. The digit
    // must fill over n * n / 50 pixels, which is 2% of the whole image or 8% of that area.
    EXPECT_GT(black, static_cast<int>(n * n / 50)) << n;
  }
}

TEST(DayImages, BrokenPngIsAnErrorNotACrash) {
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_png(junk));
  auto good = small_day_png(3);
  // The first half of a real PNG: the signature is right but the data breaks off, a different
  // failure from the junk above and the empty input below.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  EXPECT_FALSE(decode_png(truncated));
  EXPECT_FALSE(decode_png({}));
}

TEST(DayOfMonth, LocalDayOfTheGivenClock) {
  {
    // In this notation the sign is reversed: CST-8 is eight hours ahead of UTC.
    tamrisk::testing::LocalZone zone("CST-8");
    // 2026-03-14 16:00 UTC is already the 15th at UTC+8.
    EXPECT_EQ(today_day_of_month(domain::Clock::fixed(1'773'504'000'000)), 15u);
    // One millisecond before that instant it is 23:59:59.999 on the 14th in local time.
    EXPECT_EQ(day_of_month_at(1'773'503'999'999), 14u);
  }
  EXPECT_EQ(day_png_name(5), "day-05.png");
  EXPECT_EQ(day_png_name(31), "day-31.png");
}

}  // namespace
}  // namespace tamrisk::main
