#include "datatypes/date.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "datatypes/time.h"
#include "runtime/stack.h"

namespace vyn::date {

namespace {

const char* const month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

inline int32_t floor_mod(int32_t a, int32_t m) {
  int32_t r = a % m;
  return r < 0 ? r + m : r;
}

inline uint32_t pack(int32_t year, int32_t month, int32_t day, uint32_t zone, bool time_flag) {
  return (static_cast<uint32_t>(year) << 17) | (static_cast<uint32_t>(month & 0xF) << 12) |
         (static_cast<uint32_t>(day & 0x1F) << 7) | (time_flag ? TIME_FLAG : 0) | (zone & ZONE_MASK);
}

uint32_t zone_bits(int32_t hours, int32_t minutes) {
  uint32_t h = static_cast<uint32_t>(hours < 0 ? -static_cast<int64_t>(hours) : hours) & 0xF;
  uint32_t q = static_cast<uint32_t>((minutes < 0 ? -minutes : minutes) / 15) & 3;
  return (hours < 0 ? 0x40u : 0u) | (h << 2) | q;
}

int32_t jan1_days(uint32_t d) { return to_days(pack(year_of(d), 1, 1, 0, false)); }

// The Monday that starts ISO week 1 of the date's year.
int32_t iso_week1_start(uint32_t d) {
  int32_t j = jan1_days(d);
  int32_t w = floor_mod(j + 2, 7) + 1;
  return w < 5 ? j + 1 - w : j + 8 - w;
}

void set_days(Cell* c, int32_t days) { c->w1 = from_days(days, zone_of(c->w1), time_q(c->w1)); }

// Float equality of the runtime: a difference below DBL_EPSILON or at most
// ten units in the last place.
bool almost_equal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  if (std::fabs(a - b) < DBL_EPSILON) return true;
  int64_t ia, ib;
  std::memcpy(&ia, &a, 8);
  std::memcpy(&ib, &b, 8);
  if ((ia < 0) != (ib < 0)) return false;
  uint64_t d = ia > ib ? static_cast<uint64_t>(ia) - static_cast<uint64_t>(ib)
                       : static_cast<uint64_t>(ib) - static_cast<uint64_t>(ia);
  return d <= 10;
}

}  // namespace

int32_t zone_seconds(uint32_t z) {
  int32_t s = static_cast<int32_t>((z >> 2) & 0xF) * 3600 + static_cast<int32_t>(z & 3) * 900;
  return (z & 0x40) ? -s : s;
}

Cell* make_at(Cell* c, int32_t year, int32_t month, int32_t day, double seconds, int32_t zone_h,
              int32_t zone_m, bool time_given) {
  c->set_type(T_DATE);
  if (time_given) {
    uint32_t z = zone_bits(zone_h, zone_m);
    c->w1 = pack(year, month, day, z, true);
    c->set_f(seconds - zone_seconds(z));
  } else {
    c->w1 = pack(year, month, day, 0, false);
    c->set_f(0.0);
  }
  return c;
}

Cell* push(int32_t year, int32_t month, int32_t day, double seconds, int32_t zone_h, int32_t zone_m,
           bool time_given) {
  Cell* c = stack::push_cell();
  c->header = T_DATE;
  return make_at(c, year, month, day, seconds, zone_h, zone_m, time_given);
}

Cell* make_at_offset(Cell* c, int32_t year, int32_t month, int32_t day, double seconds,
                     int32_t zone_minutes) {
  constexpr int32_t MAX_ZONE = 15 * 60 + 45;
  int32_t m = zone_minutes < 0 ? -zone_minutes : zone_minutes;
  if (m > MAX_ZONE) m = MAX_ZONE;
  uint32_t z = (zone_minutes < 0 && m >= 15 ? 0x40u : 0u) | (static_cast<uint32_t>(m / 60) << 2) |
               static_cast<uint32_t>((m % 60) / 15);
  c->set_type(T_DATE);
  c->w1 = pack(year, month, day, z, true);
  c->set_f(seconds - zone_seconds(z));
  return c;
}

Cell* get_field(const Cell* date, int32_t field, Cell* out) {
  uint32_t d = date->w1;
  switch (field) {
    case F_YEAR: return make_integer(out, year_of(d));
    case F_MONTH: return make_integer(out, month_of(d));
    case F_DAY: return make_integer(out, day_of(d));
    case F_ZONE: return time::make_at(zone_seconds(zone_of(d)), make_none(out));
    case F_TIME:
      if (!time_q(d)) return make_none(out);
      return time::make_at(date->f() + zone_seconds(zone_of(d)), make_none(out));
    case F_WEEKDAY: return make_integer(out, floor_mod(to_days(d) + 2, 7) + 1);
    case F_YEARDAY: return make_integer(out, yearday(d));
    default: fire(err::internal_not_done);
  }
}

bool leap_year_q(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t to_days(uint32_t d) {
  int32_t m = (month_of(d) + 9) % 12;
  int32_t y = year_of(d) - m / 10;
  return 365 * y + y / 4 - y / 100 + y / 400 + (m * 306 + 5) / 10 + (day_of(d) - 1);
}

uint32_t from_days(int32_t days, uint32_t zone, bool time_flag) {
  int32_t y = static_cast<int32_t>((10000.0 * days + 14780.0) / 3652425.0);
  int32_t r = days - (365 * y + y / 4 - y / 100 + y / 400);
  if (r < 0) {
    y--;
    r = days - (365 * y + y / 4 - y / 100 + y / 400);
  }
  int32_t mi = (100 * r + 52) / 3060;
  int32_t month = (mi + 2) % 12 + 1;
  int32_t year = y + (mi + 2) / 12;
  int32_t day = r - (mi * 306 + 5) / 10 + 1;
  return pack(year, month, day, zone, time_flag);
}

int32_t yearday(uint32_t d) { return to_days(d) - jan1_days(d) + 1; }

void from_isoweek(Cell* c, int32_t week) { set_days(c, iso_week1_start(c->w1) + (week - 1) * 7); }

void from_yearday(Cell* c, int32_t day) { set_days(c, jan1_days(c->w1) + day - 1); }

void set_weekday(Cell* c, int32_t weekday) {
  int32_t d = to_days(c->w1);
  set_days(c, d + (weekday - 1) - floor_mod(d + 2, 7));
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  uint32_t d = value->w1;
  int32_t year = year_of(d);
  char sep = year < 0 ? '/' : '-';
  int32_t month = month_of(d);
  const char* name = (month >= 1 && month <= 12) ? month_names[month - 1] : "???";
  int32_t ay = year < 0 ? -year : year;
  char text[64];
  int n = std::snprintf(text, sizeof text, ay < 100 ? "%d%c%.3s%c%s%04d" : "%d%c%.3s%c%s%d",
                        day_of(d), sep, name, sep, year < 0 ? "-" : "", ay);
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text), n);
  part -= n;
  if (time_q(d)) {
    uint32_t z = zone_of(d);
    string::append_char(buffer, '/');
    part = time::form_time(value->f() + zone_seconds(z), buffer, part - 1);
    if (z) {
      n = std::snprintf(text, sizeof text, "%c%02u:%02u", (z & 0x40) ? '-' : '+', (z >> 2) & 0xF,
                        (z & 3) * 15);
      string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text), n);
      part -= n;
    }
  }
  return part;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return mold(value, buffer, false, false, false, arg, part, 0);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_DATE)) return -2;
  uint32_t ka = (a->w1 & ~TIME_FLAG) >> 7, kb = (b->w1 & ~TIME_FLAG) >> 7;
  double ta = a->f(), tb = b->f();
  bool equal = ka == kb && almost_equal(ta, tb);
  switch (op) {
    case C_EQUAL:
    case C_NOT_EQUAL:
    case C_STRICT_EQUAL:
    case C_FIND:
      return equal ? 0 : 1;
    case C_SAME:
      return (ka == kb && std::memcmp(&a->w2, &b->w2, 8) == 0) ? 0 : 1;
    default:
      if (equal) return 0;
      // The keys hold a signed year at the top.
      int32_t sa = static_cast<int32_t>(a->w1 & ~TIME_FLAG) >> 7;
      int32_t sb = static_cast<int32_t>(b->w1 & ~TIME_FLAG) >> 7;
      if (sa != sb) return sa < sb ? -1 : 1;
      return ta < tb ? -1 : 1;
  }
}

void init() {
  ActionSlots s;
  s.set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_DATE, 0, "date!", s);
}

}  // namespace vyn::date
