// The demo's pictures: shapes filled with 4x4 supersampled coverage and
// blended source-over, so edges are smooth and every value is fixed by the code.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tools/demogen/DemoAssets.h"

namespace QvDemo {

namespace {

// A straight-alpha colour with each channel in 0..1. The canvas keeps these as doubles until
// Finish rounds them.
struct Rgba {
  double r, g, b, a;
};

// Scales 0..255 channel values to 0..1, with alpha defaulting to opaque; for example, Colour(240,
// 200, 80, 160) has alpha of about 0.627.
constexpr Rgba Colour(int r, int g, int b, int a = 255) { return {r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }

struct Point {
  double x, y;
};

// A float canvas; Finish() rounds it into an Image.
class Canvas {
 public:
  // Every pixel starts as transparent black, so the first shape drawn keeps its own colour.
  Canvas(int width, int height) : width_(width), height_(height), px_(std::size_t(width) * height, Rgba{0, 0, 0, 0}) {}

  // Fills the pixels of [x0, x1) x [y0, y1) whose subsamples inside() holds.
  void Fill(double x0, double y0, double x1, double y1, const std::function<bool(double, double)>& inside,
            const Rgba& c) {
    // The box is widened to whole pixels and clipped to the canvas, so shapes that run off the
    // edge are cut instead of being indexed out of range; for example, x0 = -3.2 and x1 = 5.4 give
    // columns 0..5.
    const int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
    const int ix1 = std::min(width_, int(std::ceil(x1))), iy1 = std::min(height_, int(std::ceil(y1)));
    for (int y = iy0; y < iy1; ++y)
      for (int x = ix0; x < ix1; ++x) {
        // Samples are taken at the centres of a 4x4 grid in the pixel, at offsets 0.125, 0.375,
        // 0.625 and 0.875. The hit count over 16 is the coverage, so 8 hits blend the colour at
        // half its alpha.
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
        // A pixel with no hits is left untouched, even inside the shape's box.
        if (hits) Blend(x, y, c, hits / 16.0);
      }
  }
  // Per-pixel colour (gradients), opaque over the whole canvas.
  void Paint(const std::function<Rgba(int, int)>& colour) {
    // Paint overwrites instead of blending, so anything drawn before it is lost.
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) px_[std::size_t(y) * width_ + x] = colour(x, y);
  }

  void Ellipse(double cx, double cy, double rx, double ry, const Rgba& c) {
    Fill(
        cx - rx, cy - ry, cx + rx, cy + ry,
        [=](double x, double y) { return Sq((x - cx) / rx) + Sq((y - cy) / ry) <= 1.0; }, c);
  }
  void Circle(double cx, double cy, double r, const Rgba& c) { Ellipse(cx, cy, r, r, c); }
  // A sample is inside when its squared distance from the centre lies between inner squared and
  // outer squared, both ends included. Comparing squares avoids a square root.
  void Ring(double cx, double cy, double inner, double outer, const Rgba& c) {
    Fill(
        cx - outer, cy - outer, cx + outer, cy + outer,
        [=](double x, double y) {
          const double d = Sq(x - cx) + Sq(y - cy);
          return d <= outer * outer && d >= inner * inner;
        },
        c);
  }
  // The test is half-open, so Rect(ox + 2, 30, ox + 30, 31) covers exactly the single row at y 30.
  void Rect(double x0, double y0, double x1, double y1, const Rgba& c) {
    Fill(
        x0, y0, x1, y1, [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, c);
  }
  // Any simple polygon, by the even-odd rule.
  void Polygon(std::vector<Point> pts, const Rgba& c) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const Point& p : pts) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    Fill(
        x0, y0, x1, y1,
        [pts = std::move(pts)](double x, double y) {
          bool in = false;
          // This is the even-odd crossing test. j trails i by one vertex, starting at the last, so
          // every edge, including the closing one, is checked once. A ray running right from the
          // sample flips `in` at each edge it crosses.
          for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const Point &a = pts[i], &b = pts[j];
            // Only edges with one end above the sample's y and one at or below it are counted.
            // This keeps b.y - a.y nonzero in the division and counts a vertex on the ray once.
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
          }
          return in;
        },
        c);
  }

  // Each channel is rounded to 0..255 and packed as 0xAARRGGBB, in the canvas's row-major order.
  Image Finish() const {
    Image image{width_, height_, std::vector<std::uint32_t>(px_.size())};
    for (std::size_t i = 0; i < px_.size(); ++i) {
      const Rgba& p = px_[i];
      image.argb[i] = Byte(p.a) << 24 | Byte(p.r) << 16 | Byte(p.g) << 8 | Byte(p.b);
    }
    return image;
  }

 private:
  static double Sq(double v) { return v * v; }
  // Clamping comes before rounding, so blended values stay within 0..255; for example, 0.5 gives
  // lround(127.5) = 128.
  static std::uint32_t Byte(double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }
  void Blend(int x, int y, const Rgba& c, double coverage) {
    Rgba& d = px_[std::size_t(y) * width_ + x];
    // This is source-over with straight alpha. The source alpha is scaled by coverage, the
    // destination keeps da = d.a(1 - sa), and each colour is weighted by its share and divided by
    // the total. For example, a half-covered opaque colour over an opaque pixel gives sa = 0.5, da
    // = 0.5 and a = 1, an even mix.
    const double sa = c.a * coverage, da = d.a * (1.0 - sa), a = sa + da;
    // When both sides are transparent, a is zero and the division cannot be done, so the pixel
    // stays as it is.
    if (a <= 0) return;
    d = {(c.r * sa + d.r * da) / a, (c.g * sa + d.g * da) / a, (c.b * sa + d.b * da) / a, a};
  }

  int width_, height_;
  std::vector<Rgba> px_;
};

// A fixed integer hash standing in for randomness (star positions, flowers).
std::uint32_t Hash(std::uint32_t v) {
  // Shift-xor and multiply steps scatter the bits of v, so neighbouring inputs give unrelated
  // outputs while each input always gives the same output.
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

// The radius alternates between outer and inner over 2 * points vertices spaced pi / points apart.
// The -pi/2 term puts the first outer point straight up, and `turn` rotates the whole star; for
// example, 8 points give 16 vertices 22.5 degrees apart.
std::vector<Point> Star(double cx, double cy, int points, double outer, double inner, double turn = 0) {
  std::vector<Point> pts;
  for (int i = 0; i < points * 2; ++i) {
    const double r = i % 2 ? inner : outer, a = turn + M_PI * i / points - M_PI / 2;
    pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return pts;
}

Rgba Mix(const Rgba& a, const Rgba& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// This is the libpng write callback: it appends each block to the vector that EncodePng registered
// as the io pointer.
void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng reports errors by longjmp: nothing in this frame has a destructor.
bool WriteRows(png_structp png, png_infop info, const Image& image, std::uint8_t* row) {
  // When libpng hits an error, it jumps back here with a nonzero result and the write is reported
  // as failed.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Each pixel is unpacked from 0xAARRGGBB into the R, G, B, A byte order that
      // PNG_COLOR_TYPE_RGBA expects.
      const std::uint32_t p = image.argb[std::size_t(y) * image.width + x];
      row[x * 4] = std::uint8_t(p >> 16);
      row[x * 4 + 1] = std::uint8_t(p >> 8);
      row[x * 4 + 2] = std::uint8_t(p);
      row[x * 4 + 3] = std::uint8_t(p >> 24);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// Layers are drawn back to front: a gold disc, a blue disc leaving a 16-pixel rim, a translucent
// ring, and a light eight-point star. A gold star turned by pi/8, half the spacing between outer
// points, places its points between the first star's. Outside radius 120 stays transparent.
Image DrawEmblem() {
  Canvas c(kEmblemSize, kEmblemSize);
  const double m = kEmblemSize / 2.0;
  const Rgba gold = Colour(240, 200, 80), blue = Colour(40, 60, 140), light = Colour(250, 245, 230);
  c.Circle(m, m, 120, gold);
  c.Circle(m, m, 104, blue);
  c.Ring(m, m, 90, 94, Colour(240, 200, 80, 160));
  c.Polygon(Star(m, m, 8, 80, 32), light);
  c.Polygon(Star(m, m, 8, 44, 20, M_PI / 8), Colour(240, 200, 80, 200));
  c.Circle(m, m, 12, gold);
  return c.Finish();
}

Image DrawTitleBackground() {
  Canvas c(kTitleWidth, kTitleHeight);
  const int horizon = 480;
  const Rgba skyTop = Colour(20, 24, 60), skyLow = Colour(90, 70, 140);
  const Rgba groundNear = Colour(20, 40, 30), groundFar = Colour(30, 60, 40);
  // The sky runs from skyTop at row 0 to skyLow at the horizon. The ground then runs from
  // groundFar at the horizon to groundNear at the bottom row.
  c.Paint([&](int, int y) {
    return y < horizon ? Mix(skyTop, skyLow, double(y) / horizon)
                       : Mix(groundFar, groundNear, double(y - horizon) / (kTitleHeight - horizon));
  });
  for (std::uint32_t i = 0; i < 150; ++i) {
    // Odd and even hash inputs give independent x and y values, with y within the top 390 rows.
    // Radii are 0.8, 1.2 or 1.6, and alpha is 140..249.
    const double x = Hash(i * 2 + 1) % kTitleWidth, y = Hash(i * 2 + 2) % (horizon - 90);
    c.Circle(x + 0.5, y + 0.5, 0.8 + (Hash(i + 500) % 3) * 0.4, Colour(255, 250, 220, 140 + Hash(i + 900) % 110));
  }
  // A crescent: the moon's disc less a disc shifted up and left.
  c.Fill(
      940, 90, 1060, 210,
      [](double x, double y) {
        // A sample is lit when it is inside the radius-60 disc at (1000, 150) and outside the
        // radius-54 disc at (976, 138). The fill box is exactly the first disc's bounds.
        return (x - 1000) * (x - 1000) + (y - 150) * (y - 150) <= 60 * 60 &&
               (x - 976) * (x - 976) + (y - 138) * (y - 138) > 54 * 54;
      },
      Colour(250, 240, 200));
  // The ridge is two sines whose weights sum to 1, so it rises at most amp above base; that is why
  // the box starts at base - amp.
  auto hills = [&](double base, double amp, double phase, const Rgba& colour) {
    c.Fill(
        0, base - amp, kTitleWidth, horizon + 1,
        [=](double x, double y) {
          return y >= base - amp * (0.6 * std::sin(x / 105.0 + phase) + 0.4 * std::sin(x / 46.5 + 2 * phase));
        },
        colour);
  };
  hills(horizon - 60, 45, 0.0, Colour(50, 50, 100));
  hills(horizon - 15, 36, 1.7, Colour(35, 45, 75));
  c.Rect(0, horizon, kTitleWidth, kTitleHeight, Colour(30, 60, 40, 90));
  return c.Finish();
}

Image DrawCharacterSheet() {
  // Column f is the frame and row dir is the facing, so the sheet is 128 by 192 pixels.
  Canvas c(kCharacterFrameWidth * kCharacterFrames, kCharacterFrameHeight * kCharacterDirections);
  const Rgba skin = Colour(250, 220, 180), hair = Colour(80, 50, 30), coat = Colour(200, 60, 60),
             boots = Colour(60, 50, 70), eye = Colour(30, 30, 40);
  for (int dir = 0; dir < kCharacterDirections; ++dir)
    for (int f = 0; f < kCharacterFrames; ++f) {
      const double ox = f * kCharacterFrameWidth, oy = dir * kCharacterFrameHeight, cx = ox + 16;
      // Walking frames 1..3 swing the legs -1, 0, +1; frame 0 stands.
      const double swing = f == 0 ? 0 : (f - 2) * 3.0, bob = (f == 2) ? 1 : 0;
      // With the formula above, frames 1..3 give a swing of -3, 0 and +3 pixels, and frame 2 also
      // lifts the body by 1. The shadow is drawn first so the legs cover it.
      c.Ellipse(cx, oy + 44, 10, 3, Colour(0, 0, 0, 80));
      const bool sideways = dir == 1 || dir == 2;
      // In side views the legs move apart along x. In front and back views, one leg is instead
      // shortened from the top by the positive swing.
      if (sideways) {
        c.Rect(cx - 3 + swing, oy + 34, cx + 1 + swing, oy + 44, boots);
        c.Rect(cx - 1 - swing, oy + 34, cx + 3 - swing, oy + 44, boots);
      } else {
        c.Rect(cx - 6, oy + 34 + std::max(0.0, swing), cx - 2, oy + 44, boots);
        c.Rect(cx + 2, oy + 34 + std::max(0.0, -swing), cx + 6, oy + 44, boots);
      }
      // The arms swing opposite each other by half the leg swing, and the body, arms and head all
      // rise by bob.
      c.Ellipse(cx, oy + 29 - bob, 9, 9, coat);
      c.Ellipse(cx - 9, oy + 29 - bob - swing * 0.5, 2.5, 5, coat);
      c.Ellipse(cx + 9, oy + 29 - bob + swing * 0.5, 2.5, 5, coat);
      c.Circle(cx, oy + 15 - bob, 9, skin);
      // Hair: a cap from above, all of the head from behind.
      if (dir == 3)
        c.Circle(cx, oy + 15 - bob, 9, hair);
      else
        c.Ellipse(cx + (dir == 1 ? 2 : dir == 2 ? -2 : 0), oy + 10 - bob, 9, 5, hair);
      // Eyes are drawn two from the front, one on the facing side for left and right, and none
      // from behind.
      if (dir == 0) {
        c.Circle(cx - 4, oy + 17 - bob, 1.3, eye);
        c.Circle(cx + 4, oy + 17 - bob, 1.3, eye);
      } else if (dir == 1) {
        c.Circle(cx - 5, oy + 17 - bob, 1.3, eye);
      } else if (dir == 2) {
        c.Circle(cx + 5, oy + 17 - bob, 1.3, eye);
      }
    }
  return c.Finish();
}

Image DrawCrystal() {
  Canvas c(kCrystalFrameWidth * kCrystalFrames, kCrystalFrameHeight);
  for (int f = 0; f < kCrystalFrames; ++f) {
    const double ox = f * kCrystalFrameWidth;
    // The crystal is a kite from (16, 2) to (16, 46). The mid point just below the side points
    // splits it into four facets, shaded lighter toward the upper left.
    const Point top{ox + 16, 2}, right{ox + 28, 18}, bottom{ox + 16, 46}, left{ox + 4, 18}, mid{ox + 16, 20};
    c.Ellipse(ox + 16, 45, 9, 2.5, Colour(0, 0, 0, 70));
    c.Polygon({top, right, bottom, left}, Colour(60, 170, 220));
    c.Polygon({top, mid, left}, Colour(170, 235, 255));
    c.Polygon({top, right, mid}, Colour(110, 205, 245));
    c.Polygon({left, mid, bottom}, Colour(50, 140, 200));
    c.Polygon({mid, right, bottom}, Colour(30, 100, 170));
    // The glint moves 4 pixels right and 6 down per frame, from (9, 10) to (21, 28).
    c.Polygon(Star(ox + 9 + f * 4, 10 + f * 6, 4, 5, 1.2), Colour(255, 255, 255, 230));
  }
  return c.Finish();
}

Image DrawIsoTiles() {
  // Tiles sit in one row in IsoTile order. The ground tiles use only the lower 32 rows, and the
  // wall uses all 64.
  Canvas c(kTileWidth * kIsoTileCount, kTileHeight);
  // Builds a 64 by 32 diamond whose top point is at (ox + 32, top).
  auto diamond = [](double ox, double top) {
    return std::vector<Point>{{ox + 32, top}, {ox + 64, top + 16}, {ox + 32, top + 32}, {ox, top + 16}};
  };
  // An inset fill diamond over the edge diamond leaves a border 2 pixels deep at the top and
  // bottom points and 4 at the sides.
  auto ground = [&](int tile, const Rgba& edge, const Rgba& fill) {
    const double ox = tile * kTileWidth;
    c.Polygon(diamond(ox, 32), edge);
    c.Polygon({{ox + 32, 34}, {ox + 60, 48}, {ox + 32, 62}, {ox + 4, 48}}, fill);
  };
  ground(kTileGrass, Colour(70, 130, 55), Colour(90, 160, 70));
  ground(kTileFlowers, Colour(70, 130, 55), Colour(95, 165, 75));
  // Six flowers are placed at hashed spots in a 24 by 12 box around the tile's centre, alternating
  // pink and yellow.
  for (std::uint32_t i = 0; i < 6; ++i) {
    const double x = kTileFlowers * kTileWidth + 20 + Hash(i + 40) % 24, y = 42 + Hash(i + 80) % 12;
    c.Circle(x, y, 1.6, i % 2 ? Colour(250, 240, 120) : Colour(250, 150, 190));
  }
  ground(kTilePath, Colour(120, 112, 96), Colour(150, 140, 120));
  // The wall is a left face, a darker right face, and a top diamond drawn last over the faces'
  // upper edges.
  const double ox = kTileWall * kTileWidth;
  c.Polygon({{ox, 16}, {ox + 32, 32}, {ox + 32, 64}, {ox, 48}}, Colour(120, 120, 135));
  c.Polygon({{ox + 32, 32}, {ox + 64, 16}, {ox + 64, 48}, {ox + 32, 64}}, Colour(90, 90, 105));
  c.Polygon(diamond(ox, 0), Colour(170, 170, 180));
  c.Rect(ox + 2, 30, ox + 30, 31, Colour(100, 100, 115, 160));  // a mortar line on each face
  c.Rect(ox + 34, 30, ox + 62, 31, Colour(70, 70, 85, 160));
  return c.Finish();
}

// The row buffer is owned here, so it is freed normally even if libpng jumps out of WriteRows.
std::vector<std::uint8_t> EncodePng(const Image& image) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> row(std::size_t(image.width) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // If either create call fails, info stays null, nothing is written, and the function throws.
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info) {
    png_set_write_fn(png, &out, WriteToVector, nullptr);
    ok = WriteRows(png, info, image, row.data());
  }
  // This runs on both the success and failure paths, before any throw.
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("PNG encoding failed");
  return out;
}

}  // namespace QvDemo
