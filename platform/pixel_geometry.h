// Pixel geometry: 2-D vector arithmetic, convex quadrilateral tests and raw
// pixel-buffer routines beside the bitmap backend. Its main piece maps the
// pixels of an image onto a convex quadrilateral (drawing an image between
// up to four corner points); image! offers it as a quadrilateral transform.
//
// Pixel buffers hold the backend's 32-bit words (platform/bitmap.h), rows
// contiguous at width * 4 bytes. Buffers made here are std::vectors owned
// by the caller. Nothing here allocates a value of the language.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace vyn::pixel_geometry {

struct Vec2 {
  double x = 0, y = 0;
};
struct Point {
  float x = 0, y = 0;
};
// Four points in ring order p0, p1, p2, p3 (top-left, top-right,
// bottom-right, bottom-left for an upright rectangle).
struct Quad {
  Point p[4];
};

namespace vec2 {
double length(const Vec2& v);
void normalize(Vec2& v);
void set(Vec2& v, float x, float y);
void from_points(Vec2& v, float ax, float ay, float bx, float by);  // B - A
double cross(const Vec2& u, const Vec2& v);
double dot(const Vec2& u, const Vec2& v);
// The sign of (P - A) x (B - A): negative turns left, positive right.
bool turns_left_q(float px, float py, float ax, float ay, float bx, float by);
bool turns_right_q(float px, float py, float ax, float ay, float bx, float by);
// Distance of P from the line through A and B.
double line_distance(float px, float py, float ax, float ay, float bx, float by);
void rotate(Vec2& v, int32_t degrees);
}  // namespace vec2

namespace quad {
void mirror_x(Quad& q, float c);  // x becomes 2c - x
void mirror_y(Quad& q, float c);
// True unless P turns right of one of the four edges: points on an edge
// count as inside.
bool contains_q(const Quad& q, float px, float py);
}  // namespace quad

// Copies the rectangle (x, y, w, h), cut at the source's right and bottom
// edges, into `dst` packed at the cut row length. False, nothing copied,
// when the corner lies outside the source.
bool copy_rect(const uint32_t* src, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w, int32_t h,
               std::vector<uint32_t>& dst);

struct Mapped {
  int32_t x = 0, y = 0, width = 0, height = 0;  // the quad's bounding box
  std::vector<uint32_t> pixels;                 // width * height, 0 outside the quad
};
// The source mapped onto the quad's bounding box (bilinear, by distance
// ratios to opposite edges); nothing when a source size is below 1.
std::optional<Mapped> map_to_quad(const uint32_t* src, int32_t sw, int32_t sh, const Quad& q);
// A resize through the quad mapping onto (0, 0)-(w, h); nothing unless the
// result has exactly that size.
std::optional<std::vector<uint32_t>> transform_to_quad(const uint32_t* src, int32_t sw, int32_t sh, int32_t w,
                                                       int32_t h);
// YUY2 (4:2:2) to 32-bit pixels: every 4 bytes Y0 U Y1 V give two pixels,
// written as the bytes R, G, B, 255.
void yuy2_to_rgba(int32_t per_row, int32_t rows, const uint8_t* src, uint32_t* dst);

}  // namespace vyn::pixel_geometry
