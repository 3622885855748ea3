// The day-of-the-month images of the tray icon, the window icon (32×32) and
// the launcher icon (256×256): fixed PNG data drawn at build time by
// tools/gen_day_images.cpp and embedded in the program. The lookup clamps:
// day 0 and day 1 give the first image, 31 and anything above the last.
//
// The remembered day is the day whose images the icons last received; the
// start-up and the set-up step write it on the main thread before the tray
// refresher starts, and afterwards only the refresher does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "domain/clock.h"

namespace tamrisk::main {

inline constexpr uint32_t kSmallDayImageSize = 32;
inline constexpr uint32_t kLargeDayImageSize = 256;

size_t day_image_index(uint32_t day);

std::span<const uint8_t> small_day_png(uint32_t day);
std::span<const uint8_t> large_day_png(uint32_t day);

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
};

// Decodes any PNG to 8-bit RGBA; the error is libspng's reason.
std::expected<RgbaImage, std::string> decode_png(std::span<const uint8_t> png);

// The embedded images always decode; a failure means a broken build, and the
// program stops with the fixed message of the tray.
RgbaImage decode_small_day_image(uint32_t day);
RgbaImage decode_large_day_image(uint32_t day);

// The day of the month (1 to 31) of an instant, and of now, in the machine's
// local time zone; now as `clock` reads it.
uint32_t day_of_month_at(int64_t ms);
uint32_t today_day_of_month(const domain::Clock& clock = {});

// "day-05.png": one file name per day, so that icon hosts that cache by name
// never show yesterday's image.
std::string day_png_name(uint32_t day);

std::atomic<uint32_t>& remembered_day();

namespace detail {
struct EmbeddedPng {
  const uint8_t* data;
  size_t size;
};
// Defined by the generated source.
extern const EmbeddedPng kSmallDayPngs[31];
extern const EmbeddedPng kLargeDayPngs[31];
}  // namespace detail

}  // namespace tamrisk::main
