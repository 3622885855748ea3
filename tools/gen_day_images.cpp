// Draws the 31 day images of the tray, window and launcher icons and writes
// them as a C++ source of embedded PNG files. Run by the build (see
// cmake/day_images.cmake); its output is fixed data, the same on every run.
//
// Each image is a calendar leaf: transparent corners, a black frame, a dark
// band across the top and a white face carrying the day's number in black,
// drawn from the 5×7 digit font below. Small images are 32×32 pixels, large
// ones 256×256; both are 8-bit RGBA PNGs with only IHDR, IDAT and IEND.
//
// Usage: gen_day_images <output.cpp> [<icon folder> <size>...]
// The optional icon folder receives the image of day 1 at each size, as
// <folder>/<N>x<N>/apps/tamrisk.png: the installed application icon, shown
// until the program first points the user's launchers at the day's own image.
// The sizes up to 48 go into <folder>/favicon.ico too, the icon that browsers
// ask the server for beside its pages.
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// Rows of each digit, top to bottom; bit 4 is the leftmost of five columns.
constexpr uint8_t kDigitFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
};
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBand{43, 47, 54, 255};  // dark slate

// Where the parts of the leaf sit, in pixels of one image size.
struct Layout {
  int size;
  double margin;      // transparent border around the leaf
  double top;         // the leaf starts lower than it starts left
  double radius;      // of the leaf's corners
  double frame;       // black frame width
  double band;        // band height below the frame's top edge
  int digit_scale;    // pixels per font dot
  int digit_gap;      // between two digits
};

constexpr Layout kSmall{32, 1, 2, 4, 1.5, 8, 2, 2};
constexpr Layout kLarge{256, 8, 16, 28, 8, 60, 16, 16};

// The leaf at another size: the two drawn layouts where they fit, else the
// large one scaled, with whole pixels per font dot and at least one pixel of
// frame so a small icon keeps its outline.
Layout icon_layout(int size) {
  if (size == kSmall.size) return kSmall;
  if (size == kLarge.size) return kLarge;
  const double f = static_cast<double>(size) / kLarge.size;
  const int dot = std::max(1, static_cast<int>(std::lround(kLarge.digit_scale * f)));
  return {size, kLarge.margin * f, kLarge.top * f, kLarge.radius * f, std::max(1.0, kLarge.frame * f),
          kLarge.band * f, dot, dot};
}

bool inside_rounded(double x, double y, double left, double top, double right, double bottom, double radius) {
  if (x < left || x >= right || y < top || y >= bottom) return false;
  const double cx = x < left + radius ? left + radius : (x > right - radius ? right - radius : x);
  const double cy = y < top + radius ? top + radius : (y > bottom - radius ? bottom - radius : y);
  const double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

class DayImage {
 public:
  DayImage(const Layout& layout, int day) : l_(layout), digits_(std::to_string(day)) {
    const int glyphs = static_cast<int>(digits_.size());
    const int text_width = glyphs * kGlyphWidth * l_.digit_scale + (glyphs - 1) * l_.digit_gap;
    const int text_height = kGlyphHeight * l_.digit_scale;
    const double face_top = l_.top + l_.frame + l_.band;
    const double face_bottom = l_.size - l_.margin - l_.frame;
    text_left_ = (l_.size - text_width) / 2;
    text_top_ = static_cast<int>(std::lround((face_top + face_bottom - text_height) / 2));
  }

  // 4×4 samples per pixel smooth the round corners; colours are averaged
  // weighted by their alpha so the edge does not darken.
  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(l_.size) * l_.size * 4);
    for (int y = 0; y < l_.size; ++y) {
      for (int x = 0; x < l_.size; ++x) {
        double r = 0, g = 0, b = 0, a = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            const Rgba c = sample(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
          }
        }
        const auto channel = [&](double v) { return static_cast<uint8_t>(a > 0 ? std::lround(v / a) : 0); };
        out.push_back(channel(r));
        out.push_back(channel(g));
        out.push_back(channel(b));
        out.push_back(static_cast<uint8_t>(std::lround(a / 16)));
      }
    }
    return out;
  }

 private:
  Rgba sample(double x, double y) const {
    const double left = l_.margin, top = l_.top, right = l_.size - l_.margin, bottom = l_.size - l_.margin;
    if (!inside_rounded(x, y, left, top, right, bottom, l_.radius)) return kClear;
    const double f = l_.frame;
    if (!inside_rounded(x, y, left + f, top + f, right - f, bottom - f, l_.radius - f > 0 ? l_.radius - f : 0))
      return kBlack;
    if (y < top + f + l_.band) return kBand;
    return digit_dot(static_cast<int>(x), static_cast<int>(y)) ? kBlack : kWhite;
  }

  bool digit_dot(int x, int y) const {
    const int s = l_.digit_scale;
    const int row = (y - text_top_) / s;
    if (y < text_top_ || row >= kGlyphHeight) return false;
    const int pitch = kGlyphWidth * s + l_.digit_gap;
    if (x < text_left_) return false;
    const int glyph = (x - text_left_) / pitch;
    if (glyph >= static_cast<int>(digits_.size())) return false;
    const int column = (x - text_left_ - glyph * pitch) / s;
    if (column >= kGlyphWidth) return false;
    return (kDigitFont[digits_[glyph] - '0'][row] >> (kGlyphWidth - 1 - column)) & 1;
  }

  Layout l_;
  std::string digits_;
  int text_left_;
  int text_top_;
};

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, int size) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) return {};
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(size);
  ihdr.height = static_cast<uint32_t>(size);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  std::vector<uint8_t> png;
  int error = spng_set_ihdr(ctx, &ihdr);
  if (!error) error = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (!error) {
    size_t length = 0;
    void* buffer = spng_get_png_buffer(ctx, &length, &error);
    if (buffer) {
      png.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
      std::free(buffer);
    }
  }
  if (error) std::fprintf(stderr, "gen_day_images: %s\n", spng_strerror(error));
  spng_ctx_free(ctx);
  return png;
}

void write_table(std::FILE* out, const char* name, const Layout& layout) {
  for (int day = 1; day <= 31; ++day) {
    const std::vector<uint8_t> png = encode_png(DayImage(layout, day).pixels(), layout.size);
    if (png.empty()) std::exit(1);
    std::fprintf(out, "const uint8_t %s_%02d[] = {", name, day);
    for (size_t i = 0; i < png.size(); ++i) std::fprintf(out, "%s%u,", i % 24 ? "" : "\n", png[i]);
    std::fprintf(out, "\n};\n");
  }
  std::fprintf(out, "}  // namespace\n\nconst EmbeddedPng %s[31] = {\n", name);
  for (int day = 1; day <= 31; ++day) std::fprintf(out, "    {%s_%02d, sizeof %s_%02d},\n", name, day, name, day);
  std::fprintf(out, "};\n\nnamespace {\n");
}

// An icon file whose images are the given PNGs (one per size, as Windows
// Vista and every browser read them): a six-byte header, a sixteen-byte entry
// for each image, then the images, every number little-endian.
std::vector<uint8_t> icon_file(const std::vector<std::pair<int, std::vector<uint8_t>>>& images) {
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  put16(0);  // reserved
  put16(1);  // an icon, not a cursor
  put16(static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& [size, png] : images) {
    out.push_back(static_cast<uint8_t>(size));  // width and height; the sizes here are under 256
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(1);   // colour planes
    put16(32);  // bits per pixel
    put32(static_cast<uint32_t>(png.size()));
    put32(offset);
    offset += static_cast<uint32_t>(png.size());
  }
  for (const auto& image : images) out.insert(out.end(), image.second.begin(), image.second.end());
  return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

constexpr int kLargestFaviconSize = 48;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 || argc < 2) {
    std::fprintf(stderr, "usage: gen_day_images <output.cpp> [<icon folder> <size>...]\n");
    return 2;
  }
  std::vector<std::pair<int, std::vector<uint8_t>>> favicon_images;
  for (int arg = 3; arg < argc; ++arg) {
    const int size = std::atoi(argv[arg]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "gen_day_images: icon size %s is not between 16 and 1024\n", argv[arg]);
      return 2;
    }
    const std::string side = std::to_string(size);
    const std::filesystem::path folder = std::filesystem::path(argv[2]) / (side + "x" + side) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = (folder / "tamrisk.png").string();
    const std::vector<uint8_t> png = encode_png(DayImage(icon_layout(size), 1).pixels(), size);
    if (!write_file(path, png)) return 1;
    if (size <= kLargestFaviconSize) favicon_images.emplace_back(size, png);
  }
  if (!favicon_images.empty() &&
      !write_file((std::filesystem::path(argv[2]) / "favicon.ico").string(), icon_file(favicon_images)))
    return 1;
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Generated by tools/gen_day_images.cpp at build time; do not edit.\n"
               "#include \"desktop/day_images.h\"\n\n"
               "namespace tamrisk::main::detail {\nnamespace {\n");
  write_table(out, "kSmallDayPngs", kSmall);
  write_table(out, "kLargeDayPngs", kLarge);
  std::fprintf(out, "}  // namespace\n}  // namespace tamrisk::main::detail\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
