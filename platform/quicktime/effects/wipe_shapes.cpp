#include "effects/wipe_shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qt::effects {

namespace {

constexpr double kPi = std::numbers::pi;

// A pixel's centre: u and v from 0 to 1 across and down the picture, x and y in pixels,
// w and h the picture's size. Shapes that must stay round use q, the centre-relative
// position in units of half the shorter side.
struct Point {
  double u, v, x, y, w, h;
  double qx() const { return (x - w / 2) / (std::min(w, h) / 2); }
  double qy() const { return (y - h / 2) / (std::min(w, h) / 2); }
};

// The cells of a matrix wipe: which step of the wipe each cell is, and the direction the
// wipe crosses it in (a cell fills along it).
constexpr int kMaxCells = 64;
struct Grid {
  int columns = 8, rows = 8, steps = 64;
  std::array<int16_t, kMaxCells> step{};
  std::array<int8_t, kMaxCells> dx{}, dy{};  // -1, 0 or 1
};

struct ShapeContext {
  int32_t variant;
  const Grid* grid;
};

}  // namespace

struct WipeShape {
  double (*field)(const Point& p, const ShapeContext& context);
  void (*prepare)(int32_t variant, Grid& grid);  // nil for shapes without cells
};

namespace {

// --- Orientation -----------------------------------------------------------------------
// Directional shapes are written once, moving down the picture from the top edge (or
// pointing down); the other three directions look at the picture turned.
enum Direction { kDown = 0, kLeft = 1, kUp = 2, kRight = 3 };

Point Turned(const Point& p, int32_t direction) {
  switch (direction & 3) {
    case kUp: return {p.u, 1 - p.v, p.x, p.h - p.y, p.w, p.h};
    case kRight: return {p.v, p.u, p.y, p.x, p.h, p.w};
    case kLeft: return {p.v, 1 - p.u, p.y, p.w - p.x, p.h, p.w};
    default: return p;
  }
}

double Fract(double x) { return x - std::floor(x); }
double Triangle(double x) { return std::fabs(Fract(x) - 0.5); }  // 0 to 0.5, period 1

// Angle of (dx, dy) in the picture, clockwise from pointing right (y grows downwards), in
// [0, 2 pi).
double Bearing(double dx, double dy) {
  double a = std::atan2(dy, dx);
  return a < 0 ? a + 2 * kPi : a;
}
double WrapPositive(double a) {
  a = std::fmod(a, 2 * kPi);
  return a < 0 ? a + 2 * kPi : a;
}
double WrapSigned(double a) {  // (-pi, pi]
  a = WrapPositive(a);
  return a > kPi ? a - 2 * kPi : a;
}

// Clockwise sweep of a line about a pivot (in pixels), starting along bearing `start`,
// covering `span` radians; counterclockwise when span is negative. 0 to 1 over the span.
double Sweep(const Point& p, double px, double py, double start, double span) {
  const double a = Bearing(p.x - px, p.y - py);
  const double along = span > 0 ? WrapPositive(a - start) : WrapPositive(start - a);
  return along / std::fabs(span);
}

// --- Gauges: how far out a pixel lies in a shape that grows from the centre ------------
// A gauge is the scale at which the shape's outline passes through q.

// Convex polygon about the origin, given by its edges' outward unit normals and distances.
struct Edge {
  double nx, ny, d;
};

// A polygon that every ray from the origin leaves once, vertices in angular order.
double RadialPolygonGauge(double qx, double qy, const double (*vertices)[2], int count) {
  const double r = std::hypot(qx, qy);
  if (r == 0) return 0;
  const double dx = qx / r, dy = qy / r;
  double reach = 0;
  for (int i = 0; i < count; ++i) {
    const double* a = vertices[i];
    const double* b = vertices[(i + 1) % count];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double denominator = dx * ey - dy * ex;
    if (std::fabs(denominator) < 1e-12) continue;
    const double t = (a[0] * ey - a[1] * ex) / denominator;  // along the ray
    const double s = (a[0] * dy - a[1] * dx) / denominator;  // along the edge
    if (t > 0 && s >= -1e-9 && s <= 1 + 1e-9) reach = std::max(reach, t);
  }
  return reach > 0 ? r / reach : r;
}

// A disc of radius rr about c: the scale s at which |q - s c| = s rr (rr > |c|).
double DiscGauge(double qx, double qy, double cx, double cy, double rr) {
  const double qc = qx * cx + qy * cy, cc = cx * cx + cy * cy, qq = qx * qx + qy * qy;
  const double k = rr * rr - cc;
  return (qc + std::sqrt(qc * qc + k * qq)) / k;
}

// Regular polygon with `sides` vertices, the first pointing along bearing `first`.
double RegularGauge(double qx, double qy, int sides, double first) {
  double best = -1e30;
  for (int i = 0; i < sides; ++i) {
    // The edge between vertices i and i+1 faces half way between them.
    const double facing = first + (i + 0.5) * 2 * kPi / sides;
    best = std::max(best, qx * std::cos(facing) + qy * std::sin(facing));
  }
  return best / std::cos(kPi / sides);
}

// Star with `points` points, inner radius `inner`, a point straight up.
double StarGauge(double qx, double qy, int points, double inner) {
  double vertices[16][2];
  const int count = 2 * points;
  for (int i = 0; i < count; ++i) {
    const double a = -kPi / 2 + i * kPi / points;
    const double radius = i % 2 == 0 ? 1.0 : inner;
    vertices[i][0] = radius * std::cos(a);
    vertices[i][1] = radius * std::sin(a);
  }
  return RadialPolygonGauge(qx, qy, vertices, count);
}

// --- Edge wipes (1-74) -----------------------------------------------------------------

double Bar(const Point& p, const ShapeContext& c) { return c.variant == 0 ? p.u : p.v; }

// Box from a corner (variants: top left, top right, bottom right, bottom left).
double CornerBox(const Point& p, const ShapeContext& c) {
  const double u = (c.variant == 1 || c.variant == 2) ? 1 - p.u : p.u;
  const double v = (c.variant == 2 || c.variant == 3) ? 1 - p.v : p.v;
  return std::max(u, v);
}

double FourBox(const Point& p, const ShapeContext& c) {
  if (c.variant == 0)  // corners in: a box from each corner, meeting in the centre
    return std::max(std::min(p.u, 1 - p.u), std::min(p.v, 1 - p.v));
  // corners out: a box from the centre of each quarter, growing to its corner
  return std::max(Triangle(2 * p.u + 0.5), Triangle(2 * p.v + 0.5));
}

double BarnDoor(const Point& p, const ShapeContext& c) {
  switch (c.variant) {
    case 0: return std::fabs(p.u - 0.5);      // vertical: opens from the centre line
    case 1: return std::fabs(p.v - 0.5);      // horizontal
    case 2: return std::fabs(p.u + p.v - 1);  // along the diagonal from bottom left
    default: return std::fabs(p.u - p.v);     // along the diagonal from top left
  }
}

// Box from the middle of an edge: top, right, bottom, left.
double EdgeBox(const Point& p, const ShapeContext& c) {
  const Point t = Turned(p, c.variant == 0 ? kDown : c.variant == 1 ? kLeft : c.variant == 2 ? kUp : kRight);
  return std::max(2 * std::fabs(t.u - 0.5), t.v);
}

double Diagonal(const Point& p, const ShapeContext& c) { return c.variant == 0 ? p.u + p.v : (1 - p.u) + p.v; }

double BowTie(const Point& p, const ShapeContext& c) {
  const double a = 2 * std::fabs(p.u - 0.5), b = 2 * std::fabs(p.v - 0.5);
  return c.variant == 0 ? a + (1 - b) : b + (1 - a);
}

double MiscDiagonal(const Point& p, const ShapeContext& c) {
  if (c.variant == 0) return std::min(std::fabs(p.u + p.v - 1), std::fabs(p.u - p.v));  // double barn door
  const double a = 2 * std::fabs(p.u - 0.5), b = 2 * std::fabs(p.v - 0.5);
  return std::fabs(a + b - 1);  // double diamond: from the inscribed diamond in and out
}

double Vee(const Point& p, const ShapeContext& c) {
  const Point t = Turned(p, c.variant);
  return t.v - 0.5 * (1 - 2 * std::fabs(t.u - 0.5));
}

double BarnVee(const Point& p, const ShapeContext& c) {
  const Point t = Turned(p, c.variant);
  return std::fabs(t.v - (0.25 + 0.5 * (1 - 2 * std::fabs(t.u - 0.5))));
}

double ZigZag(const Point& p, const ShapeContext& c) {
  switch (c.variant) {
    case 0: return p.u + 0.2 * Triangle(p.v * 5);
    case 1: return p.v + 0.2 * Triangle(p.u * 5);
    case 2: return std::fabs(p.u - 0.5) + 0.2 * Triangle(p.v * 5);
    default: return std::fabs(p.v - 0.5) + 0.2 * Triangle(p.u * 5);
  }
}

// --- Iris wipes (101-131) --------------------------------------------------------------

double Iris(const Point& p, const ShapeContext& c) {
  const double au = std::fabs(p.u - 0.5), av = std::fabs(p.v - 0.5);
  return c.variant == 0 ? std::max(au, av) : au + av;  // rectangle, diamond
}

double Triangular(const Point& p, const ShapeContext& c) {
  // Pointing up, right, down, left: the first vertex's bearing.
  const double first = -kPi / 2 + c.variant * kPi / 2;
  return RegularGauge(p.qx(), p.qy(), 3, first);
}

double ArrowHead(const Point& p, const ShapeContext& c) {
  static const double kArrow[4][2] = {{0, -1}, {0.8, 0.6}, {0, 0.2}, {-0.8, 0.6}};  // pointing up
  double qx = p.qx(), qy = p.qy();
  for (int i = 0; i < c.variant; ++i) {  // a quarter turn clockwise per variant
    const double x = qx;
    qx = qy;
    qy = -x;
  }
  return RadialPolygonGauge(qx, qy, kArrow, 4);
}

double Polygonal(const Point& p, const ShapeContext& c) {
  switch (c.variant) {
    case 0: return RegularGauge(p.qx(), p.qy(), 5, -kPi / 2);  // pentagon pointing up
    case 1: return RegularGauge(p.qx(), p.qy(), 5, kPi / 2);   // pointing down
    case 2: return RegularGauge(p.qx(), p.qy(), 6, 0);         // hexagon, points left and right
    default: return RegularGauge(p.qx(), p.qy(), 6, kPi / 2);  // points up and down
  }
}

double Elliptic(const Point& p, const ShapeContext& c) {
  const double qx = p.qx(), qy = p.qy();
  switch (c.variant) {
    case 0: return std::hypot(qx, qy);
    case 1: return std::hypot(qx / 1.5, qy);
    default: return std::hypot(qx, qy / 1.5);
  }
}

// An eye: two arcs meeting in points, as wide as 1.5 and as high as 0.6 at scale one.
double Eye(const Point& p, const ShapeContext& c) {
  double x = std::fabs(p.qx()), y = std::fabs(p.qy());
  if (c.variant == 1) std::swap(x, y);
  const double w = 1.5, h = 0.6;
  // |y| = h s (1 - (x / (w s))^2), solved for s.
  return (y + std::sqrt(y * y + 4 * h * h * x * x / (w * w))) / (2 * h);
}

double RoundRect(const Point& p, const ShapeContext& c) {
  double x = p.qx(), y = p.qy();
  if (c.variant == 1) std::swap(x, y);
  x /= 1.5;
  return std::sqrt(std::sqrt(x * x * x * x + y * y * y * y));
}

double Star(const Point& p, const ShapeContext& c) { return StarGauge(p.qx(), p.qy(), 4 + c.variant, 0.45); }

double MiscShape(const Point& p, const ShapeContext& c) {
  const double qx = p.qx(), qy = p.qy();
  if (c.variant == 0) {  // heart: two lobes over a point
    static const double kPoint[3][2] = {{0.78, -0.1}, {0, 0.9}, {-0.78, -0.1}};
    return std::min({DiscGauge(qx, qy, -0.35, -0.25, 0.45), DiscGauge(qx, qy, 0.35, -0.25, 0.45),
                     RadialPolygonGauge(qx, qy, kPoint, 3)});
  }
  // keyhole: a disc over a widening slot
  static const double kSlot[4][2] = {{0.2, -0.1}, {0.45, 0.9}, {-0.45, 0.9}, {-0.2, -0.1}};
  return std::min(DiscGauge(qx, qy, 0, -0.35, 0.5), RadialPolygonGauge(qx, qy, kSlot, 4));
}

// --- Radial wipes (201-264) ------------------------------------------------------------

constexpr double kTwelve = 3 * kPi / 2, kThree = 0, kSix = kPi / 2, kNine = kPi;

double Clock(const Point& p, const ShapeContext& c) {
  const double starts[4] = {kTwelve, kThree, kSix, kNine};
  return Sweep(p, p.w / 2, p.h / 2, starts[c.variant], 2 * kPi);
}

double PinWheel(const Point& p, const ShapeContext& c) {
  const double a = Bearing(p.x - p.w / 2, p.y - p.h / 2);
  switch (c.variant) {
    case 0: return std::fmod(WrapPositive(a - kTwelve), kPi);       // two blades, from vertical
    case 1: return std::fmod(WrapPositive(a - kThree), kPi);        // two blades, from horizontal
    default: return std::fmod(WrapPositive(a - kTwelve), kPi / 2);  // four blades
  }
}

// Fans about the centre opening both ways from one or two bearings.
double CentreFan(const Point& p, const ShapeContext& c) {
  const double a = Bearing(p.x - p.w / 2, p.y - p.h / 2);
  switch (c.variant) {
    case 0: return std::fabs(WrapSigned(a - kTwelve));
    case 1: return std::fabs(WrapSigned(a - kThree));
    case 2: {
      const double d = std::fabs(WrapSigned(a - kTwelve));
      return std::min(d, kPi - d);  // out from top and bottom
    }
    default: {
      const double d = std::fabs(WrapSigned(a - kThree));
      return std::min(d, kPi - d);  // out from left and right
    }
  }
}

double SingleSweep(const Point& p, const ShapeContext& c) {
  switch (c.variant) {
    case 0: return Sweep(p, p.w / 2, 0, kThree, kPi);   // clockwise about the top
    case 1: return Sweep(p, p.w, p.h / 2, kSix, kPi);   // about the right
    case 2: return Sweep(p, p.w / 2, p.h, kNine, kPi);  // about the bottom
    case 3: return Sweep(p, 0, p.h / 2, kTwelve, kPi);  // about the left
    case 4: return Sweep(p, 0, 0, kThree, kPi / 2);     // clockwise about the top left
    case 5: return Sweep(p, 0, p.h, kThree, -kPi / 2);  // counterclockwise about the bottom left
    case 6: return Sweep(p, p.w, p.h, kNine, kPi / 2);  // clockwise about the bottom right
    default: return Sweep(p, p.w, 0, kNine, -kPi / 2);  // counterclockwise about the top right
  }
}

// Two lines sweeping at once, each about its own pivot; a pixel passes with the first.
double DoubleSweep(const Point& p, const ShapeContext& c) {
  switch (c.variant) {
    case 0: return std::min(Sweep(p, p.w / 2, 0, kThree, kPi), Sweep(p, p.w / 2, p.h, kNine, kPi));
    case 1: return std::min(Sweep(p, 0, 0, kThree, kPi / 2), Sweep(p, p.w, p.h, kNine, kPi / 2));
    case 2: return std::min(Sweep(p, p.w / 2, 0, kThree, kPi), Sweep(p, p.w / 2, p.h, kThree, -kPi));
    case 3: return std::min(Sweep(p, 0, p.h / 2, kTwelve, kPi), Sweep(p, p.w, p.h / 2, kTwelve, -kPi));
    case 4: return std::min(Sweep(p, p.w, 0, kNine, -kPi / 2), Sweep(p, 0, p.h, kThree, -kPi / 2));
    default: return std::min(Sweep(p, 0, 0, kSix, -kPi / 2), Sweep(p, p.w, p.h, kTwelve, -kPi / 2));
  }
}

// A fan about the middle of an edge, opening both ways from the perpendicular.
double EdgeFan(const Point& p, const ShapeContext& c) {
  const Point t = Turned(p, c.variant == 0 ? kDown : c.variant == 1 ? kLeft : c.variant == 2 ? kUp : kRight);
  return std::fabs(WrapSigned(Bearing(t.x - t.w / 2, t.y) - kSix));
}

// Fans about the middles of two opposite edges closing in on the line between them.
double DoubleFanIn(const Point& p, const ShapeContext& c) {
  const Point t = c.variant == 0 ? p : Turned(p, kRight);
  const bool upper = t.y < t.h / 2;
  const double a = upper ? Bearing(t.x - t.w / 2, t.y) : Bearing(t.x - t.w / 2, t.y - t.h);
  const double fromAxis = std::fabs(WrapSigned(a - (upper ? kSix : kTwelve)));
  return kPi / 2 - fromAxis;
}

// Two doors hinged at the ends of an edge, swinging away from it.
double SaloonDoor(const Point& p, const ShapeContext& c) {
  const Point t = Turned(p, c.variant == 0 ? kDown : c.variant == 1 ? kRight : c.variant == 2 ? kUp : kLeft);
  if (t.x < t.w / 2) return Sweep(t, 0, 0, kThree, kPi / 2);
  return Sweep(t, t.w, 0, kNine, -kPi / 2);
}

// Wipers: two blades side by side sweeping together (right, up), or one about each of two
// opposite edges sweeping in opposite senses (vertical, horizontal).
double Windshield(const Point& p, const ShapeContext& c) {
  switch (c.variant) {
    case 0: return std::min(Sweep(p, p.w / 4, p.h, kNine, kPi), Sweep(p, 3 * p.w / 4, p.h, kNine, kPi));
    case 1: return std::min(Sweep(p, 0, p.h / 4, kSix, -kPi), Sweep(p, 0, 3 * p.h / 4, kSix, -kPi));
    case 2: return p.y < p.h / 2 ? Sweep(p, p.w / 2, 0, kThree, kPi) : Sweep(p, p.w / 2, p.h, kThree, -kPi);
    default: return p.x < p.w / 2 ? Sweep(p, 0, p.h / 2, kTwelve, kPi) : Sweep(p, p.w, p.h / 2, kTwelve, -kPi);
  }
}

// --- Matrix wipes (301-353) ------------------------------------------------------------

double Cells(const Point& p, const ShapeContext& c) {
  const Grid& g = *c.grid;
  const double gx = std::clamp(p.u, 0.0, 1.0 - 1e-9) * g.columns, gy = std::clamp(p.v, 0.0, 1.0 - 1e-9) * g.rows;
  const int i = static_cast<int>(gx), j = static_cast<int>(gy);
  const int cell = j * g.columns + i;
  const double fx = gx - i, fy = gy - j;
  double within = 0.5;
  if (g.dx[cell] != 0)
    within = g.dx[cell] > 0 ? fx : 1 - fx;
  else if (g.dy[cell] != 0)
    within = g.dy[cell] > 0 ? fy : 1 - fy;
  return (g.step[cell] + within) / g.steps;
}

void Visit(Grid& g, int i, int j, int step, int dx, int dy) {
  const int cell = j * g.columns + i;
  g.step[cell] = static_cast<int16_t>(step);
  g.dx[cell] = static_cast<int8_t>(dx);
  g.dy[cell] = static_cast<int8_t>(dy);
}

// Mirrors a finished grid so that a walk written from the top left starts at another corner.
void Mirror(Grid& g, bool across, bool down) {
  Grid m = g;
  for (int j = 0; j < g.rows; ++j)
    for (int i = 0; i < g.columns; ++i) {
      const int si = across ? g.columns - 1 - i : i, sj = down ? g.rows - 1 - j : j;
      const int to = j * g.columns + i, from = sj * g.columns + si;
      m.step[to] = g.step[from];
      m.dx[to] = static_cast<int8_t>(across ? -g.dx[from] : g.dx[from]);
      m.dy[to] = static_cast<int8_t>(down ? -g.dy[from] : g.dy[from]);
    }
  g = m;
}

// Corners of a block of cells, as a walk starts from them.
enum Corner { kTopLeft = 0, kTopRight = 1, kBottomRight = 2, kBottomLeft = 3 };

// A snake over the columns [i0, i1) and rows [j0, j1) from a corner, along the rows (or down
// the columns), turning at each edge; steps count from 0.
void Snake(Grid& g, int i0, int i1, int j0, int j1, bool alongRows, int corner) {
  const bool fromRight = corner == kTopRight || corner == kBottomRight;
  const bool fromBottom = corner == kBottomLeft || corner == kBottomRight;
  const int columns = i1 - i0, rows = j1 - j0;
  int step = 0;
  const int lines = alongRows ? rows : columns, length = alongRows ? columns : rows;
  for (int line = 0; line < lines; ++line)
    for (int k = 0; k < length; ++k) {
      const bool forward = line % 2 == 0;
      const int along = forward ? k : length - 1 - k;
      int li = alongRows ? along : line, lj = alongRows ? line : along;
      int dx = alongRows ? (forward ? 1 : -1) : 0, dy = alongRows ? 0 : (forward ? 1 : -1);
      if (fromRight) li = columns - 1 - li, dx = -dx;
      if (fromBottom) lj = rows - 1 - lj, dy = -dy;
      Visit(g, i0 + li, j0 + lj, step++, dx, dy);
    }
}

// A spiral over a block from a corner inwards, turning clockwise or counterclockwise at
// each edge or filled cell.
void Spiral(Grid& g, int i0, int i1, int j0, int j1, int corner, bool clockwise) {
  std::array<bool, kMaxCells> done{};
  int i = (corner == kTopRight || corner == kBottomRight) ? i1 - 1 : i0;
  int j = (corner == kBottomLeft || corner == kBottomRight) ? j1 - 1 : j0;
  // Clockwise walks leave the top left going right, the top right going down, and so on.
  static const int kClockwise[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  static const int kCounter[4][2] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}};
  int dx = clockwise ? kClockwise[corner][0] : kCounter[corner][0];
  int dy = clockwise ? kClockwise[corner][1] : kCounter[corner][1];
  const int cells = (i1 - i0) * (j1 - j0);
  auto open = [&](int ci, int cj) { return ci >= i0 && ci < i1 && cj >= j0 && cj < j1 && !done[cj * g.columns + ci]; };
  for (int step = 0; step < cells; ++step) {
    done[j * g.columns + i] = true;
    if (step + 1 < cells && !open(i + dx, j + dy)) {
      const int tx = dx;
      if (clockwise)
        dx = -dy, dy = tx;
      else
        dx = dy, dy = -tx;
    }
    Visit(g, i, j, step, dx, dy);
    i += dx, j += dy;
  }
}

// Takes, cell by cell, the earlier of two walks over the whole grid.
void Earlier(Grid& g, const Grid& other) {
  for (int cell = 0; cell < g.columns * g.rows; ++cell)
    if (other.step[cell] < g.step[cell]) {
      g.step[cell] = other.step[cell];
      g.dx[cell] = other.dx[cell];
      g.dy[cell] = other.dy[cell];
    }
}

void DiagonalSnake(Grid& g, int corner) {
  int step = 0;
  for (int d = 0; d < g.columns + g.rows - 1; ++d) {
    for (int k = 0; k <= d; ++k) {
      const int i = d % 2 == 0 ? k : d - k, j = d - i;
      if (i < g.columns && j < g.rows) Visit(g, i, j, step++, 0, 0);
    }
  }
  Mirror(g, corner == kTopRight || corner == kBottomRight, corner == kBottomRight || corner == kBottomLeft);
}

void PrepareSnake(int32_t variant, Grid& g) {
  if (variant < 2)
    Snake(g, 0, g.columns, 0, g.rows, variant == 0, kTopLeft);
  else
    DiagonalSnake(g, variant - 2);  // from the top left, top right, bottom right, bottom left
}

void PrepareSpiral(int32_t variant, Grid& g) {
  // Clockwise from the top left, top right, bottom right, bottom left; then counterclockwise.
  Spiral(g, 0, g.columns, 0, g.rows, variant % 4, variant < 4);
}

void PrepareParallelSnakes(int32_t variant, Grid& g) {
  const int hc = g.columns / 2, hr = g.rows / 2;
  // The halves' starting corners, left (or top) half first.
  static const int kCorners[8][2] = {{kTopLeft, kTopLeft},     {kBottomLeft, kBottomLeft}, {kTopLeft, kBottomRight},
                                     {kBottomLeft, kTopRight}, {kTopLeft, kTopLeft},       {kTopRight, kTopRight},
                                     {kTopLeft, kBottomRight}, {kTopRight, kBottomLeft}};
  if (variant < 4) {
    Snake(g, 0, hc, 0, g.rows, false, kCorners[variant][0]);
    Snake(g, hc, g.columns, 0, g.rows, false, kCorners[variant][1]);
  } else if (variant < 8) {
    Snake(g, 0, g.columns, 0, hr, true, kCorners[variant][0]);
    Snake(g, 0, g.columns, hr, g.rows, true, kCorners[variant][1]);
  } else {  // two diagonal snakes from opposite corners, meeting on the other diagonal
    const bool leading = variant == 8;
    DiagonalSnake(g, leading ? kTopLeft : kTopRight);
    Grid other;
    DiagonalSnake(other, leading ? kBottomRight : kBottomLeft);
    Earlier(g, other);
  }
  g.steps = g.columns * g.rows / 2;
}

void PrepareBoxSnakes(int32_t variant, Grid& g) {
  const int hc = g.columns / 2, hr = g.rows / 2;
  switch (variant) {
    case 0:  // two boxes side by side, each from the middle of the top edge
      Spiral(g, 0, hc, 0, g.rows, kTopRight, false);
      Spiral(g, hc, g.columns, 0, g.rows, kTopLeft, true);
      break;
    case 1:
      Spiral(g, 0, hc, 0, g.rows, kBottomRight, true);
      Spiral(g, hc, g.columns, 0, g.rows, kBottomLeft, false);
      break;
    case 2:  // two boxes one above the other, each from the middle of the left edge
      Spiral(g, 0, g.columns, 0, hr, kBottomLeft, true);
      Spiral(g, 0, g.columns, hr, g.rows, kTopLeft, false);
      break;
    case 3:
      Spiral(g, 0, g.columns, 0, hr, kBottomRight, false);
      Spiral(g, 0, g.columns, hr, g.rows, kTopRight, true);
      break;
    default: {  // four boxes, from the centre's corners, turning down (or across) first
      const bool vertical = variant == 4;
      Spiral(g, 0, hc, 0, hr, kBottomRight, !vertical);
      Spiral(g, hc, g.columns, 0, hr, kBottomLeft, vertical);
      Spiral(g, 0, hc, hr, g.rows, kTopRight, vertical);
      Spiral(g, hc, g.columns, hr, g.rows, kTopLeft, !vertical);
      break;
    }
  }
  g.steps = variant < 4 ? g.columns * g.rows / 2 : g.columns * g.rows / 4;
}

double Waterfall(const Point& p, const ShapeContext& c) {
  const int lanes = 8;
  switch (c.variant) {
    case 0: return std::floor(p.u * lanes) / lanes + p.v;         // columns from the left
    case 1: return std::floor((1 - p.u) * lanes) / lanes + p.v;   // from the right
    case 2: return std::floor(p.v * lanes) / lanes + p.u;         // rows from the top, left to right
    default: return std::floor(p.v * lanes) / lanes + (1 - p.u);  // right to left
  }
}

const WipeShape kBar{&Bar, nullptr}, kCornerBox{&CornerBox, nullptr}, kFourBox{&FourBox, nullptr},
    kBarnDoor{&BarnDoor, nullptr}, kEdgeBox{&EdgeBox, nullptr}, kDiagonal{&Diagonal, nullptr},
    kBowTie{&BowTie, nullptr}, kMiscDiagonal{&MiscDiagonal, nullptr}, kVee{&Vee, nullptr}, kBarnVee{&BarnVee, nullptr},
    kZigZag{&ZigZag, nullptr}, kIris{&Iris, nullptr}, kTriangle{&Triangular, nullptr}, kArrowHead{&ArrowHead, nullptr},
    kPolygon{&Polygonal, nullptr}, kEllipse{&Elliptic, nullptr}, kEye{&Eye, nullptr}, kRoundRect{&RoundRect, nullptr},
    kStar{&Star, nullptr}, kMiscShape{&MiscShape, nullptr}, kClock{&Clock, nullptr}, kPinWheel{&PinWheel, nullptr},
    kCentreFan{&CentreFan, nullptr}, kSingleSweep{&SingleSweep, nullptr}, kDoubleSweep{&DoubleSweep, nullptr},
    kEdgeFan{&EdgeFan, nullptr}, kDoubleFanIn{&DoubleFanIn, nullptr}, kSaloonDoor{&SaloonDoor, nullptr},
    kWindshield{&Windshield, nullptr}, kSnake{&Cells, &PrepareSnake}, kSpiral{&Cells, &PrepareSpiral},
    kParallelSnakes{&Cells, &PrepareParallelSnakes}, kBoxSnakes{&Cells, &PrepareBoxSnakes},
    kWaterfall{&Waterfall, nullptr};

// The codes of SMPTE 258M, with the shapes the SMIL transitions table gives them.
const WipeCode kWipeCodes[] = {
    {1, "bar wipe, left to right", "a vertical edge moves from left to right", &kBar, 0},
    {2, "bar wipe, top to bottom", "a horizontal edge moves from top to bottom", &kBar, 1},
    {3, "box wipe, top left", "a box grows from the top left corner", &kCornerBox, 0},
    {4, "box wipe, top right", "a box grows from the top right corner", &kCornerBox, 1},
    {5, "box wipe, bottom right", "a box grows from the bottom right corner", &kCornerBox, 2},
    {6, "box wipe, bottom left", "a box grows from the bottom left corner", &kCornerBox, 3},
    {7, "four box wipe, corners in", "four boxes grow from the corners to the centre", &kFourBox, 0},
    {8, "four box wipe, corners out", "four boxes grow from the quarters' centres to the corners", &kFourBox, 1},
    {21, "barn door wipe, vertical", "two vertical edges open from the centre line", &kBarnDoor, 0},
    {22, "barn door wipe, horizontal", "two horizontal edges open from the centre line", &kBarnDoor, 1},
    {23, "box wipe, top centre", "a box grows down from the middle of the top edge", &kEdgeBox, 0},
    {24, "box wipe, right centre", "a box grows left from the middle of the right edge", &kEdgeBox, 1},
    {25, "box wipe, bottom centre", "a box grows up from the middle of the bottom edge", &kEdgeBox, 2},
    {26, "box wipe, left centre", "a box grows right from the middle of the left edge", &kEdgeBox, 3},
    {41, "diagonal wipe, top left", "a diagonal edge moves from the top left corner", &kDiagonal, 0},
    {42, "diagonal wipe, top right", "a diagonal edge moves from the top right corner", &kDiagonal, 1},
    {43, "bow tie wipe, vertical", "two triangles grow from the top and bottom edges to the centre", &kBowTie, 0},
    {44, "bow tie wipe, horizontal", "two triangles grow from the left and right edges to the centre", &kBowTie, 1},
    {45, "barn door wipe, diagonal bottom left", "two edges open from the diagonal through the bottom left corner",
     &kBarnDoor, 2},
    {46, "barn door wipe, diagonal top left", "two edges open from the diagonal through the top left corner",
     &kBarnDoor, 3},
    {47, "double barn door wipe", "four edges open from both diagonals", &kMiscDiagonal, 0},
    {48, "double diamond wipe", "a diamond outline opens inwards and outwards", &kMiscDiagonal, 1},
    {61, "vee wipe, down", "a V pointing down moves from the top edge", &kVee, kDown},
    {62, "vee wipe, left", "a V pointing left moves from the right edge", &kVee, kLeft},
    {63, "vee wipe, up", "a V pointing up moves from the bottom edge", &kVee, kUp},
    {64, "vee wipe, right", "a V pointing right moves from the left edge", &kVee, kRight},
    {65, "barn vee wipe, down", "a V-shaped opening spreads, pointing down", &kBarnVee, kDown},
    {66, "barn vee wipe, left", "a V-shaped opening spreads, pointing left", &kBarnVee, kLeft},
    {67, "barn vee wipe, up", "a V-shaped opening spreads, pointing up", &kBarnVee, kUp},
    {68, "barn vee wipe, right", "a V-shaped opening spreads, pointing right", &kBarnVee, kRight},
    {71, "zig-zag wipe, left to right", "a zig-zag edge moves from left to right", &kZigZag, 0},
    {72, "zig-zag wipe, top to bottom", "a zig-zag edge moves from top to bottom", &kZigZag, 1},
    {73, "barn zig-zag wipe, vertical", "two zig-zag edges open from the vertical centre line", &kZigZag, 2},
    {74, "barn zig-zag wipe, horizontal", "two zig-zag edges open from the horizontal centre line", &kZigZag, 3},
    {101, "iris wipe, rectangle", "a rectangle grows from the centre", &kIris, 0},
    {102, "iris wipe, diamond", "a diamond grows from the centre", &kIris, 1},
    {103, "triangle wipe, up", "a triangle pointing up grows from the centre", &kTriangle, 0},
    {104, "triangle wipe, right", "a triangle pointing right grows from the centre", &kTriangle, 1},
    {105, "triangle wipe, down", "a triangle pointing down grows from the centre", &kTriangle, 2},
    {106, "triangle wipe, left", "a triangle pointing left grows from the centre", &kTriangle, 3},
    {107, "arrowhead wipe, up", "an arrowhead pointing up grows from the centre", &kArrowHead, 0},
    {108, "arrowhead wipe, right", "an arrowhead pointing right grows from the centre", &kArrowHead, 1},
    {109, "arrowhead wipe, down", "an arrowhead pointing down grows from the centre", &kArrowHead, 2},
    {110, "arrowhead wipe, left", "an arrowhead pointing left grows from the centre", &kArrowHead, 3},
    {111, "pentagon wipe, up", "a pentagon pointing up grows from the centre", &kPolygon, 0},
    {112, "pentagon wipe, down", "a pentagon pointing down grows from the centre", &kPolygon, 1},
    {113, "hexagon wipe, horizontal", "a hexagon with points left and right grows from the centre", &kPolygon, 2},
    {114, "hexagon wipe, vertical", "a hexagon with points up and down grows from the centre", &kPolygon, 3},
    {119, "ellipse wipe, circle", "a circle grows from the centre", &kEllipse, 0},
    {120, "ellipse wipe, horizontal", "a wide ellipse grows from the centre", &kEllipse, 1},
    {121, "ellipse wipe, vertical", "a tall ellipse grows from the centre", &kEllipse, 2},
    {122, "eye wipe, horizontal", "an eye, pointed left and right, opens from the centre", &kEye, 0},
    {123, "eye wipe, vertical", "an eye, pointed up and down, opens from the centre", &kEye, 1},
    {124, "rounded rectangle wipe, horizontal", "a wide rounded rectangle grows from the centre", &kRoundRect, 0},
    {125, "rounded rectangle wipe, vertical", "a tall rounded rectangle grows from the centre", &kRoundRect, 1},
    {127, "star wipe, four points", "a four-pointed star grows from the centre", &kStar, 0},
    {128, "star wipe, five points", "a five-pointed star grows from the centre", &kStar, 1},
    {129, "star wipe, six points", "a six-pointed star grows from the centre", &kStar, 2},
    {130, "heart wipe", "a heart grows from the centre", &kMiscShape, 0},
    {131, "keyhole wipe", "a keyhole grows from the centre", &kMiscShape, 1},
    {201, "clock wipe, clockwise from twelve", "a hand sweeps clockwise about the centre from twelve", &kClock, 0},
    {202, "clock wipe, clockwise from three", "a hand sweeps clockwise about the centre from three", &kClock, 1},
    {203, "clock wipe, clockwise from six", "a hand sweeps clockwise about the centre from six", &kClock, 2},
    {204, "clock wipe, clockwise from nine", "a hand sweeps clockwise about the centre from nine", &kClock, 3},
    {205, "pinwheel wipe, two blades vertical", "two blades turn about the centre from vertical", &kPinWheel, 0},
    {206, "pinwheel wipe, two blades horizontal", "two blades turn about the centre from horizontal", &kPinWheel, 1},
    {207, "pinwheel wipe, four blades", "four blades turn about the centre", &kPinWheel, 2},
    {211, "fan wipe, centre top", "a fan opens about the centre from twelve", &kCentreFan, 0},
    {212, "fan wipe, centre right", "a fan opens about the centre from three", &kCentreFan, 1},
    {213, "double fan wipe, out vertical", "two fans open about the centre from twelve and six", &kCentreFan, 2},
    {214, "double fan wipe, out horizontal", "two fans open about the centre from three and nine", &kCentreFan, 3},
    {221, "single sweep wipe, clockwise top", "a line sweeps clockwise about the middle of the top edge", &kSingleSweep,
     0},
    {222, "single sweep wipe, clockwise right", "a line sweeps clockwise about the middle of the right edge",
     &kSingleSweep, 1},
    {223, "single sweep wipe, clockwise bottom", "a line sweeps clockwise about the middle of the bottom edge",
     &kSingleSweep, 2},
    {224, "single sweep wipe, clockwise left", "a line sweeps clockwise about the middle of the left edge",
     &kSingleSweep, 3},
    {225, "double sweep wipe, parallel vertical", "two lines sweep the same way about the top and bottom",
     &kDoubleSweep, 0},
    {226, "double sweep wipe, parallel diagonal", "two lines sweep the same way about the top left and bottom right",
     &kDoubleSweep, 1},
    {227, "double sweep wipe, opposite vertical", "two lines sweep opposite ways about the top and bottom",
     &kDoubleSweep, 2},
    {228, "double sweep wipe, opposite horizontal", "two lines sweep opposite ways about the left and right",
     &kDoubleSweep, 3},
    {231, "fan wipe, top", "a fan opens downwards about the middle of the top edge", &kEdgeFan, 0},
    {232, "fan wipe, right", "a fan opens leftwards about the middle of the right edge", &kEdgeFan, 1},
    {233, "fan wipe, bottom", "a fan opens upwards about the middle of the bottom edge", &kEdgeFan, 2},
    {234, "fan wipe, left", "a fan opens rightwards about the middle of the left edge", &kEdgeFan, 3},
    {235, "double fan wipe, in vertical", "two fans about the top and bottom close on the centre line", &kDoubleFanIn,
     0},
    {236, "double fan wipe, in horizontal", "two fans about the left and right close on the centre line", &kDoubleFanIn,
     1},
    {241, "single sweep wipe, clockwise top left", "a line sweeps clockwise about the top left corner", &kSingleSweep,
     4},
    {242, "single sweep wipe, counterclockwise bottom left",
     "a line sweeps counterclockwise about the bottom left corner", &kSingleSweep, 5},
    {243, "single sweep wipe, clockwise bottom right", "a line sweeps clockwise about the bottom right corner",
     &kSingleSweep, 6},
    {244, "single sweep wipe, counterclockwise top right", "a line sweeps counterclockwise about the top right corner",
     &kSingleSweep, 7},
    {245, "double sweep wipe, parallel diagonal top left", "two lines sweep about the top right and bottom left",
     &kDoubleSweep, 4},
    {246, "double sweep wipe, parallel diagonal bottom left", "two lines sweep about the top left and bottom right",
     &kDoubleSweep, 5},
    {251, "saloon door wipe, top", "two doors hinged at the top corners swing down", &kSaloonDoor, 0},
    {252, "saloon door wipe, left", "two doors hinged at the left corners swing right", &kSaloonDoor, 1},
    {253, "saloon door wipe, bottom", "two doors hinged at the bottom corners swing up", &kSaloonDoor, 2},
    {254, "saloon door wipe, right", "two doors hinged at the right corners swing left", &kSaloonDoor, 3},
    {261, "windshield wipe, right", "two wipers on the bottom edge sweep left to right", &kWindshield, 0},
    {262, "windshield wipe, up", "two wipers on the left edge sweep bottom to top", &kWindshield, 1},
    {263, "windshield wipe, vertical", "wipers on the top and bottom edges sweep opposite ways", &kWindshield, 2},
    {264, "windshield wipe, horizontal", "wipers on the left and right edges sweep opposite ways", &kWindshield, 3},
    {301, "snake wipe, top left horizontal", "cells fill row by row, turning at each edge, from the top left", &kSnake,
     0},
    {302, "snake wipe, top left vertical", "cells fill column by column, turning at each edge, from the top left",
     &kSnake, 1},
    {303, "snake wipe, top left diagonal", "cells fill diagonal by diagonal from the top left", &kSnake, 2},
    {304, "snake wipe, top right diagonal", "cells fill diagonal by diagonal from the top right", &kSnake, 3},
    {305, "snake wipe, bottom right diagonal", "cells fill diagonal by diagonal from the bottom right", &kSnake, 4},
    {306, "snake wipe, bottom left diagonal", "cells fill diagonal by diagonal from the bottom left", &kSnake, 5},
    {310, "spiral wipe, top left clockwise", "cells fill in a clockwise spiral from the top left", &kSpiral, 0},
    {311, "spiral wipe, top right clockwise", "cells fill in a clockwise spiral from the top right", &kSpiral, 1},
    {312, "spiral wipe, bottom right clockwise", "cells fill in a clockwise spiral from the bottom right", &kSpiral, 2},
    {313, "spiral wipe, bottom left clockwise", "cells fill in a clockwise spiral from the bottom left", &kSpiral, 3},
    {314, "spiral wipe, top left counterclockwise", "cells fill in a counterclockwise spiral from the top left",
     &kSpiral, 4},
    {315, "spiral wipe, top right counterclockwise", "cells fill in a counterclockwise spiral from the top right",
     &kSpiral, 5},
    {316, "spiral wipe, bottom right counterclockwise", "cells fill in a counterclockwise spiral from the bottom right",
     &kSpiral, 6},
    {317, "spiral wipe, bottom left counterclockwise", "cells fill in a counterclockwise spiral from the bottom left",
     &kSpiral, 7},
    {320, "parallel snakes wipe, vertical top same", "two snakes go down the halves' columns from the top",
     &kParallelSnakes, 0},
    {321, "parallel snakes wipe, vertical bottom same", "two snakes go up the halves' columns from the bottom",
     &kParallelSnakes, 1},
    {322, "parallel snakes wipe, vertical top left opposite",
     "two column snakes, the left from the top, the right from the bottom", &kParallelSnakes, 2},
    {323, "parallel snakes wipe, vertical bottom left opposite",
     "two column snakes, the left from the bottom, the right from the top", &kParallelSnakes, 3},
    {324, "parallel snakes wipe, horizontal left same", "two snakes go along the halves' rows from the left",
     &kParallelSnakes, 4},
    {325, "parallel snakes wipe, horizontal right same", "two snakes go along the halves' rows from the right",
     &kParallelSnakes, 5},
    {326, "parallel snakes wipe, horizontal top left opposite",
     "two row snakes, the top from the left, the bottom from the right", &kParallelSnakes, 6},
    {327, "parallel snakes wipe, horizontal top right opposite",
     "two row snakes, the top from the right, the bottom from the left", &kParallelSnakes, 7},
    {328, "parallel snakes wipe, diagonal bottom right opposite",
     "two diagonal snakes from the top left and bottom right", &kParallelSnakes, 8},
    {329, "parallel snakes wipe, diagonal bottom left opposite",
     "two diagonal snakes from the top right and bottom left", &kParallelSnakes, 9},
    {340, "box snakes wipe, two boxes top", "two spirals side by side, from the top", &kBoxSnakes, 0},
    {341, "box snakes wipe, two boxes bottom", "two spirals side by side, from the bottom", &kBoxSnakes, 1},
    {342, "box snakes wipe, two boxes left", "two spirals one above the other, from the left", &kBoxSnakes, 2},
    {343, "box snakes wipe, two boxes right", "two spirals one above the other, from the right", &kBoxSnakes, 3},
    {344, "box snakes wipe, four boxes vertical", "four spirals, one in each quarter, turning down", &kBoxSnakes, 4},
    {345, "box snakes wipe, four boxes horizontal", "four spirals, one in each quarter, turning across", &kBoxSnakes,
     5},
    {350, "waterfall wipe, vertical left", "columns pour down one after another from the left", &kWaterfall, 0},
    {351, "waterfall wipe, vertical right", "columns pour down one after another from the right", &kWaterfall, 1},
    {352, "waterfall wipe, horizontal left", "rows run right one after another from the top", &kWaterfall, 2},
    {353, "waterfall wipe, horizontal right", "rows run left one after another from the top", &kWaterfall, 3},
};

}  // namespace

std::span<const WipeCode> WipeCodes() { return kWipeCodes; }

bool WipeComponentRange(OSType component, int32_t& first, int32_t& last) {
  switch (component) {
    case kSMPTEWipeTransitionType: first = 1, last = 100; return true;
    case kSMPTEIrisTransitionType: first = 101, last = 200; return true;
    case kSMPTERadialTransitionType: first = 201, last = 300; return true;
    case kSMPTEMatrixTransitionType: first = 301, last = INT32_MAX; return true;
    default: return false;
  }
}

const WipeCode* WipeDrawn(OSType component, int32_t code) {
  int32_t first = 0, last = 0;
  if (!WipeComponentRange(component, first, last)) return nullptr;
  const WipeCode* firstOfComponent = nullptr;
  for (const WipeCode& wipe : kWipeCodes) {
    if (wipe.code < first || wipe.code > last) continue;
    if (firstOfComponent == nullptr) firstOfComponent = &wipe;
    if (wipe.code == code) return &wipe;
  }
  return firstOfComponent;
}

void FillRawField(const WipeCode& wipe, int32_t width, int32_t height, float* field) {
  Grid grid;
  if (wipe.shape->prepare != nullptr) wipe.shape->prepare(wipe.variant, grid);
  const ShapeContext context{wipe.variant, &grid};
  const double w = width, h = height;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Point p{(x + 0.5) / w, (y + 0.5) / h, x + 0.5, y + 0.5, w, h};
      *field++ = static_cast<float>(wipe.shape->field(p, context));
    }
  }
}

}  // namespace qt::effects
