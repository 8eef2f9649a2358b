/*
 * Does vector arithmetic on points and resamples images into four-cornered shapes. map_to_quad
 * walks the quad's bounding box, asks quad::contains_q whether each pixel lies inside, turns its
 * distances to the four edges into a source position and blends the source pixels around it.
 * transform_to_quad is that mapping with an upright rectangle. copy_rect and yuy2_to_rgba work on
 * pixel buffers alone.
 */
#include "platform/pixel_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace vyn::pixel_geometry {

namespace {
constexpr double kPi = 3.14159265359;
}

namespace vec2 {

double length(const Vec2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// A vector of length 0 becomes NaN in both parts; map_to_quad relies on its later test of u and v
// to skip such pixels.
void normalize(Vec2& v) {
  double l = length(v);
  v.x /= l;
  v.y /= l;
}

void set(Vec2& v, float x, float y) {
  v.x = x;
  v.y = y;
}

void from_points(Vec2& v, float ax, float ay, float bx, float by) {
  v.x = static_cast<double>(bx) - ax;
  v.y = static_cast<double>(by) - ay;
}

double cross(const Vec2& u, const Vec2& v) { return u.x * v.y - u.y * v.x; }
double dot(const Vec2& u, const Vec2& v) { return u.x * v.x + u.y * v.y; }

namespace {
// For A (0, 0), B (10, 0) and P (5, 5) this is 5 * 0 - 5 * 10 = -50, a left turn. A point on the
// line gives 0 and turns neither way.
double side(float px, float py, float ax, float ay, float bx, float by) {
  Vec2 ap, ab;
  from_points(ap, ax, ay, px, py);
  from_points(ab, ax, ay, bx, by);
  return cross(ap, ab);
}
}  // namespace

bool turns_left_q(float px, float py, float ax, float ay, float bx, float by) {
  return side(px, py, ax, ay, bx, by) < 0;
}
bool turns_right_q(float px, float py, float ax, float ay, float bx, float by) {
  return side(px, py, ax, ay, bx, by) > 0;
}

double line_distance(float px, float py, float ax, float ay, float bx, float by) {
  Vec2 ap, ab;
  from_points(ap, ax, ay, px, py);
  from_points(ab, ax, ay, bx, by);
  // With AB at length 1 the cross product is the distance itself. A and B must differ.
  normalize(ab);
  return std::fabs(cross(ap, ab));
}

void rotate(Vec2& v, int32_t degrees) {
  double r = degrees * kPi / 180;
  double x = v.x * std::cos(r) - v.y * std::sin(r);
  double y = v.x * std::sin(r) + v.y * std::cos(r);
  v.x = x;
  v.y = y;
}

}  // namespace vec2

namespace quad {

void mirror_x(Quad& q, float c) {
  for (Point& p : q.p) p.x = 2 * c - p.x;
}
void mirror_y(Quad& q, float c) {
  for (Point& p : q.p) p.y = 2 * c - p.y;
}

// The ring must run as Quad describes; in the other direction, points inside turn right and are
// refused.
bool contains_q(const Quad& q, float px, float py) {
  for (int i = 0; i < 4; i++) {
    const Point& a = q.p[i];
    const Point& b = q.p[(i + 1) & 3];
    if (vec2::turns_right_q(px, py, a.x, a.y, b.x, b.y)) return false;
  }
  return true;
}

}  // namespace quad

bool copy_rect(const uint32_t* src, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w, int32_t h,
               std::vector<uint32_t>& dst) {
  if (x < 0 || y < 0 || x >= sw || y >= sh) return false;
  // sw - x is what remains of the row: with sw 10, x 8 and w 5, two pixels are copied. A negative
  // w or h empties dst and still returns true.
  int32_t row = std::max(0, std::min(w, sw - x));
  int32_t rows = std::max(0, std::min(h, sh - y));
  dst.resize(static_cast<size_t>(row) * rows);
  for (int32_t i = 0; i < rows; i++)
    std::memcpy(dst.data() + static_cast<size_t>(i) * row, src + static_cast<size_t>(y + i) * sw + x,
                static_cast<size_t>(row) * 4);
  return true;
}

std::optional<Mapped> map_to_quad(const uint32_t* src, int32_t sw, int32_t sh, const Quad& q) {
  if (sw < 1 || sh < 1) return std::nullopt;
  float min_x = FLT_MAX, min_y = FLT_MAX, max_x = -FLT_MAX, max_y = -FLT_MAX;
  for (const Point& p : q.p) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  Mapped m;
  m.x = static_cast<int32_t>(min_x);
  m.y = static_cast<int32_t>(min_y);
  m.width = static_cast<int32_t>(max_x - min_x);
  m.height = static_cast<int32_t>(max_y - min_y);
  if (m.width < 0 || m.height < 0) return std::nullopt;
  Vec2 e[4];
  for (int i = 0; i < 4; i++) {
    const Point& a = q.p[i];
    const Point& b = q.p[(i + 1) & 3];
    vec2::from_points(e[i], a.x, a.y, b.x, b.y);
    vec2::normalize(e[i]);
  }
  m.pixels.assign(static_cast<size_t>(m.width) * m.height, 0);
  for (int32_t j = 0; j < m.height; j++) {
    for (int32_t i = 0; i < m.width; i++) {
      float px = static_cast<float>(m.x + i), py = static_cast<float>(m.y + j);
      if (!quad::contains_q(q, px, py)) continue;
      double d[4];
      for (int k = 0; k < 4; k++) {
        Vec2 rel;
        vec2::from_points(rel, q.p[k].x, q.p[k].y, px, py);
        d[k] = std::fabs(vec2::cross(rel, e[k]));
      }
      // Edges 3 and 1 are left and right, 0 and 2 top and bottom. A point one unit from the left
      // and three from the right, with sw 2, gives u = 1 / 4 * 2 = 0.5.
      double u = d[3] / (d[3] + d[1]) * sw;
      double v = d[0] / (d[0] + d[2]) * sh;
      if (!(u >= 0 && v >= 0)) continue;  // also a NaN from a degenerate quad
      int32_t iu = static_cast<int32_t>(u), iv = static_cast<int32_t>(v);
      // A point on the right or bottom edge gives u = sw or v = sh, past the last source pixel,
      // and stays 0.
      if (iu >= sw || iv >= sh) continue;
      // The last column and row serve as their own neighbour, so no read leaves the source.
      int32_t nu = iu + 1 < sw ? iu + 1 : iu;
      int32_t nv = iv + 1 < sh ? iv + 1 : iv;
      double fu = std::max(0.0, u - iu), fv = std::max(0.0, v - iv);
      // The weights add up to 1 and follow the order of s. With fu 0.5 and fv 0 the first two
      // count half each.
      const double wgt[4] = {(1 - fu) * (1 - fv), fu * (1 - fv), (1 - fu) * fv, fu * fv};
      const uint32_t s[4] = {src[static_cast<size_t>(iv) * sw + iu], src[static_cast<size_t>(iv) * sw + nu],
                             src[static_cast<size_t>(nv) * sw + iu], src[static_cast<size_t>(nv) * sw + nu]};
      uint32_t out = 0;
      for (int byte = 0; byte < 4; byte++) {
        double sum = 0;
        for (int k = 0; k < 4; k++) sum += wgt[k] * ((s[k] >> (8 * byte)) & 255);
        out |= static_cast<uint32_t>(std::min(255.0, sum)) << (8 * byte);
      }
      m.pixels[static_cast<size_t>(j) * m.width + i] = out;
    }
  }
  return m;
}

std::optional<std::vector<uint32_t>> transform_to_quad(const uint32_t* src, int32_t sw, int32_t sh, int32_t w,
                                                       int32_t h) {
  Quad q;
  q.p[0] = {0, 0};
  q.p[1] = {static_cast<float>(w), 0};
  q.p[2] = {static_cast<float>(w), static_cast<float>(h)};
  q.p[3] = {0, static_cast<float>(h)};
  auto m = map_to_quad(src, sw, sh, q);
  if (!m || m->width != w || m->height != h) return std::nullopt;
  return std::move(m->pixels);
}

void yuy2_to_rgba(int32_t per_row, int32_t rows, const uint8_t* src, uint32_t* dst) {
  auto clamp = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  // 64-bit, since the product may not fit 32 bits. An odd count leaves out the last pixel.
  int64_t pairs = static_cast<int64_t>(per_row) * rows / 2;
  for (int64_t i = 0; i < pairs; i++, src += 4) {
    int32_t u = src[1] - 128, v = src[3] - 128;
    // Fixed point with 16 fraction bits: 91881 / 65536 is about 1.402. For Y 100, U 128 and V 228,
    // dr is 140 and dg 71, giving red 240, green 29 and blue 100.
    int32_t dr = (v * 91881) >> 16;
    int32_t dg = ((v * 46792) >> 16) + ((u * 21889) >> 16);
    int32_t db = (u * 116129) >> 16;
    for (int32_t y : {static_cast<int32_t>(src[0]), static_cast<int32_t>(src[2])})
      *dst++ = 0xFF000000u | clamp(y + db) << 16 | clamp(y - dg) << 8 | clamp(y + dr);
  }
}

}  // namespace vyn::pixel_geometry
