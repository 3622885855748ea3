/*
 * Picks the embedded PNG for a day of the month, decodes PNGs to RGBA through libspng and works
 * out the local day from a millisecond clock. Day numbers pass through day_image_index before they
 * reach the image tables, which keeps each lookup inside the 31 entries. The one piece of shared
 * state is the atomic behind remembered_day.
 */
#include "desktop/day_images.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "domain/clock.h"

namespace tamrisk::main {
namespace {

// Far above any icon; keeps a hostile file from asking for gigabytes.
constexpr uint32_t kMaxDecodeSide = 8192;

struct SpngContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

[[noreturn]] void embedded_image_broken() {
  std::fputs("内嵌的托盘图标解不开\n", stderr);
  std::abort();
}

std::span<const uint8_t> as_span(const detail::EmbeddedPng& png) { return {png.data, png.size}; }

RgbaImage decode_embedded(std::span<const uint8_t> png) {
  auto image = decode_png(png);
  if (!image) embedded_image_broken();
  return std::move(*image);
}

}  // namespace

// Day 30 gives index 29; day 31 and, say, 99 both give 30. Day 0 is caught first because 0 - 1
// would wrap around in unsigned arithmetic.
size_t day_image_index(uint32_t day) {
  if (day == 0) return 0;
  return day <= 30 ? day - 1 : 30;
}

std::span<const uint8_t> small_day_png(uint32_t day) {
  return as_span(detail::kSmallDayPngs[day_image_index(day)]);
}

std::span<const uint8_t> large_day_png(uint32_t day) {
  return as_span(detail::kLargeDayPngs[day_image_index(day)]);
}

std::expected<RgbaImage, std::string> decode_png(std::span<const uint8_t> png) {
  std::unique_ptr<spng_ctx, SpngContextFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected("out of memory");
  // The limits are set before the header is read, so an oversized image fails before its pixel
  // buffer is allocated. From here each step runs only while error is 0, so the first failure is
  // the one reported.
  int error = spng_set_image_limits(ctx.get(), kMaxDecodeSide, kMaxDecodeSide);
  if (!error) error = spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  if (!error) error = spng_get_ihdr(ctx.get(), &ihdr);
  size_t length = 0;
  if (!error) error = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &length);
  if (error) return std::unexpected(std::string(spng_strerror(error)));
  // The buffer takes the size libspng computed, four bytes per pixel: 32 by 32 needs 4096.
  RgbaImage image{ihdr.width, ihdr.height, std::vector<uint8_t>(length)};
  error = spng_decode_image(ctx.get(), image.rgba.data(), length, SPNG_FMT_RGBA8, 0);
  if (error) return std::unexpected(std::string(spng_strerror(error)));
  return image;
}

RgbaImage decode_small_day_image(uint32_t day) { return decode_embedded(small_day_png(day)); }

RgbaImage decode_large_day_image(uint32_t day) { return decode_embedded(large_day_png(day)); }

uint32_t day_of_month_at(int64_t ms) {
  // Division truncates toward zero, so instants before the epoch with a remainder are moved down
  // one second: -1 ms becomes second -1, not 0, and so stays on the earlier side of the epoch.
  const int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 1;
  return static_cast<uint32_t>(local.tm_mday);
}

uint32_t today_day_of_month(const domain::Clock& clock) { return day_of_month_at(clock.now_ms()); }

std::string day_png_name(uint32_t day) { return fmt::format("day-{:02}.png", day); }

// Starts at 0, which no calendar day equals, so the value before the first write differs from
// every real day.
std::atomic<uint32_t>& remembered_day() {
  static std::atomic<uint32_t> day{0};
  return day;
}

}  // namespace tamrisk::main
