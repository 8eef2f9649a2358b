#include "datatypes/date.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "datatypes/integer.h"
#include "datatypes/string.h"
#include "datatypes/time.h"
#include "runtime/collector.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system_fields.h"
#include "runtime/unicode.h"

namespace vyn::date {

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
constexpr int64_t EPOCH_DAYS = 719468;  // 1 January 1970
// A zone given as a time! wraps at 16 hours, the most the packed zone holds.
constexpr double ZONE_WRAP = 57600.0;

const char* const month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline int64_t floor_mod(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

inline uint32_t pack(int32_t year, int32_t month, int32_t day, uint32_t zone, bool time_flag) {
  return (static_cast<uint32_t>(year) << 17) | (static_cast<uint32_t>(month & 0xF) << 12) |
         (static_cast<uint32_t>(day & 0x1F) << 7) | (time_flag ? TIME_FLAG : 0) | (zone & ZONE_MASK);
}

// Zone bits from hours and minutes of one sign; a zone of no offset is
// never west (no "-00:00").
uint32_t zone_bits(bool west, int64_t hours, int64_t minutes) {
  uint32_t h = static_cast<uint32_t>(hours < 0 ? -hours : hours) & 0xF;
  uint32_t q = static_cast<uint32_t>((minutes < 0 ? -minutes : minutes) / 15) & 3;
  return (west && (h | q) ? 0x40u : 0u) | (h << 2) | q;
}

// Days before the year's 1 March. Floored divisions: with truncated ones
// the years before 0 got leap days of their own, so that 29-Feb-0000 and
// 1-Mar-0000 had one day number.
inline int64_t march_year_start(int64_t y) {
  return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// Any month and day: month 13 is January of the next year, day 0 the last
// day of the previous month.
int64_t day_number(int64_t year, int64_t month, int64_t day) {
  year += floor_div(month - 1, 12);
  month = floor_mod(month - 1, 12) + 1;
  int64_t m = (month + 9) % 12;
  int64_t y = year - m / 10;
  return march_year_start(y) + (m * 306 + 5) / 10 + (day - 1);
}

const int64_t MIN_DAYS = day_number(MIN_YEAR, 1, 1);
const int64_t MAX_DAYS = day_number(MAX_YEAR, 12, 31);

[[noreturn]] void fire_limit() {
  Root dt;
  make_datatype(dt, T_DATE);
  fire(err::script_type_limit, dt);
}


[[noreturn]] void fire_invalid_arg(const Cell* value) {
  Root v(*value);
  fire(err::script_invalid_arg, v);
}

uint32_t word_of_days(int64_t days, uint32_t zone, bool time_flag) {
  if (days < MIN_DAYS || days > MAX_DAYS) fire_limit();
  return from_days(static_cast<int32_t>(days), zone, time_flag);
}

inline double local_time(const Cell* c) { return c->f() + zone_seconds(zone_of(c->w1)); }

// The cell set to day `days` and UTC time `t` (from that local day's
// start), whole days carried so that the local time lies in [0, 86400).
void store(Cell* c, int64_t days, double t, uint32_t zone, bool time_flag) {
  if (!std::isfinite(t)) fire_limit();
  double off = zone_seconds(zone);
  double n = std::floor((t + off) / SECONDS_PER_DAY);
  if (std::fabs(n) > static_cast<double>(MAX_DAYS - MIN_DAYS) + 2) fire_limit();
  days += static_cast<int64_t>(n);
  t -= n * SECONDS_PER_DAY;
  // A sum a hair below a day boundary may round onto it.
  if (t + off < 0) days--, t += SECONDS_PER_DAY;
  else if (t + off >= SECONDS_PER_DAY) days++, t -= SECONDS_PER_DAY;
  uint32_t w = word_of_days(days, zone, time_flag);
  c->set_type(T_DATE);
  c->w1 = w;
  c->set_f(time_flag ? t : 0.0);
}

inline void move_days(Cell* c, int64_t days) {
  store(c, days, c->f(), zone_of(c->w1), time_q(c->w1));
}

int64_t jan1_days(uint32_t d) { return day_number(year_of(d), 1, 1); }

// The Monday that starts ISO week 1 of the year.
int64_t iso_week1_start(int64_t year) {
  int64_t j = day_number(year, 1, 1);
  int64_t w = floor_mod(j + 2, 7) + 1;
  return w < 5 ? j + 1 - w : j + 8 - w;
}

int32_t isoweek(uint32_t d) {
  int64_t days = to_days(d);
  int32_t year = year_of(d);
  int64_t s = iso_week1_start(year);
  if (days >= s) return days >= iso_week1_start(static_cast<int64_t>(year) + 1) ? 1 : static_cast<int32_t>((days - s) / 7 + 1);
  // The last week of the previous year.
  int64_t w = floor_mod(jan1_days(d) + 2, 7) + 1;
  if (w == 5) return 53;
  if (w == 6) return leap_year_q(year - 1) ? 53 : 52;
  return 52;
}

// Sunday-based weeks: week 1 is the part week holding 1 January.
int64_t week_shift(uint32_t d) { return floor_mod(jan1_days(d) + 3, 7); }

int32_t week(uint32_t d) {
  int64_t e = week_shift(d), yd = yearday(d);
  return yd <= 7 - e ? 1 : static_cast<int32_t>((yd + e - 1) / 7 + 1);
}

// The zone a set-path value gives: an integer! of hours (wrapping at 16) or
// a time!. The sign comes from the whole value, so -0:30 is west.
uint32_t zone_from_value(const Cell* v) {
  if (v->is(T_INTEGER)) {
    int32_t n = v->i2();
    return zone_bits(n < 0, n % 16, 0);
  }
  if (!v->is(T_TIME) || !std::isfinite(v->f())) fire_invalid_arg(v);
  double t = std::fmod(v->f(), ZONE_WRAP);
  return zone_bits(t < 0, static_cast<int64_t>(std::trunc(t / 3600.0)),
                   static_cast<int64_t>(std::floor(std::fmod(std::fabs(t), 3600.0) / 60.0)));
}

// A local time with one field replaced (hour, minute or second); the others
// are kept and out-of-range values carry.
double with_time_field(double local, int32_t field, double v) {
  double hours = std::floor(local / 3600.0);
  double minutes = std::floor(std::fmod(local, 3600.0) / 60.0);
  double seconds = std::fmod(local, 60.0);
  switch (field) {
    case F_HOUR: hours = v; break;
    case F_MINUTE: minutes = v; break;
    default: seconds = v; break;
  }
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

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

// ---------------------------------------------------------------- blocks

// The shapes a block spec may take, as a transition table: for each state
// and element kind (integer!, time!, float!) the next state and the slot
// the element fills; NO for no transition.
constexpr uint8_t NO = 255;
enum Slot : uint8_t {
  S_A = 0, S_B, S_C, S_HOUR, S_MINUTE, S_SECOND, S_ZONE_H, S_ZONE_M, S_FLOAT_SECOND, S_TIME = 10,
  S_ZONE_TIME = 12, SLOT_COUNT
};
struct Step { uint8_t next, slot; };
constexpr Step create_table[14][3] = {
    /* 0 */ {{1, S_A}, {NO, 0}, {NO, 0}},
    /* 1 */ {{2, S_B}, {NO, 0}, {NO, 0}},
    /* 2 */ {{3, S_C}, {NO, 0}, {NO, 0}},
    /* 3 */ {{8, S_HOUR}, {4, S_TIME}, {NO, 0}},
    /* 4 */ {{6, S_ZONE_H}, {5, S_ZONE_TIME}, {NO, 0}},
    /* 5 */ {{NO, 0}, {NO, 0}, {NO, 0}},
    /* 6 */ {{7, S_ZONE_M}, {NO, 0}, {NO, 0}},
    /* 7 */ {{NO, 0}, {NO, 0}, {NO, 0}},
    /* 8 */ {{9, S_MINUTE}, {NO, 0}, {NO, 0}},
    /* 9 */ {{10, S_SECOND}, {NO, 0}, {10, S_FLOAT_SECOND}},
    /* 10 */ {{12, S_ZONE_H}, {11, S_ZONE_TIME}, {NO, 0}},
    /* 11 */ {{NO, 0}, {NO, 0}, {NO, 0}},
    /* 12 */ {{13, S_ZONE_M}, {NO, 0}, {NO, 0}},
    /* 13 */ {{NO, 0}, {NO, 0}, {NO, 0}},
};

// make (strict) and to of a block spec: [day month year], the year may come
// first, then a time or hour minute second, then a zone.
void create(Cell* out, const Cell* spec, bool strict) {
  SeriesBuffer* b = memory::buffer(spec->node());
  int64_t len = static_cast<int64_t>(b->length());
  int64_t head = spec->head() < 0 ? 0 : spec->head();
  double v[SLOT_COUNT] = {};
  int32_t state = 0, count = 0;
  for (int64_t i = head; i < len; i++, count++) {
    const Cell* e = memory::buffer(spec->node())->cells() + i;
    int32_t kind = e->is(T_INTEGER) ? 0 : e->is(T_TIME) ? 1 : e->is(T_FLOAT) ? 2 : -1;
    if (kind < 0) fire_bad_to_arg(T_DATE, spec);
    Step s = create_table[state][kind];
    if (s.next == NO) fire_bad_to_arg(T_DATE, spec);
    double x = kind == 0 ? e->i2() : e->f();
    if (!std::isfinite(x)) fire_bad_to_arg(T_DATE, spec);
    v[s.slot] = x;
    state = s.next;
  }
  if (count < 3) fire_bad_to_arg(T_DATE, spec);

  int64_t day = static_cast<int64_t>(v[S_A]), month = static_cast<int64_t>(v[S_B]),
          year = static_cast<int64_t>(v[S_C]);
  if (day >= 100 && day > year) std::swap(day, year);

  // The zone: a time! or hours and minutes. Values the packed zone cannot
  // hold are refused rather than spilled into the neighbouring bits.
  bool west;
  double zh, zm;
  if (state == 5 || state == 11) {
    double t = v[S_ZONE_TIME];
    west = t < 0;
    zh = std::trunc(t / 3600.0);
    zm = std::floor(std::fmod(std::fabs(t), 3600.0) / 60.0);
  } else {
    zh = v[S_ZONE_H];
    zm = v[S_ZONE_M];
    west = zh < 0;
  }
  if (std::fabs(zh) > 15 || zm < 0 || zm > 59) fire_bad_to_arg(T_DATE, spec);
  uint32_t zone = zone_bits(west, static_cast<int64_t>(zh), static_cast<int64_t>(zm));

  double t = v[S_TIME];
  if (state >= 8) t = v[S_HOUR] * 3600.0 + v[S_MINUTE] * 60.0 + (v[S_FLOAT_SECOND] != 0 ? v[S_FLOAT_SECOND] : v[S_SECOND]);
  bool time_flag = count > 3;

  // Out-of-range fields carry (to date! [31 2 2021] is 3-Mar-2021), but a
  // date beyond the year's range cannot be made.
  if (std::fabs(static_cast<double>(year)) > 1e6 || std::fabs(static_cast<double>(month)) > 1e7 ||
      std::fabs(static_cast<double>(day)) > 1e8 || std::fabs(t) > 1e14)
    fire_bad_to_arg(T_DATE, spec);
  double whole_days = std::floor(t / SECONDS_PER_DAY);
  int64_t days = day_number(year, month, day) + static_cast<int64_t>(whole_days);
  if (days < MIN_DAYS || days > MAX_DAYS) fire_bad_to_arg(T_DATE, spec);
  Cell c{T_DATE, 0, 0, 0};
  store(&c, days, t - whole_days * SECONDS_PER_DAY, 0, time_flag);

  if (strict) {
    uint32_t w = c.w1;
    bool ok = year_of(w) == year && month_of(w) == month && day_of(w) == day;
    double built = c.f();
    int32_t built_minute = static_cast<int32_t>(std::floor(std::fmod(built, 3600.0) / 60.0));
    if (t != 0) {
      double hours = std::trunc(t / 3600.0);
      double given_minute = state >= 8 ? v[S_MINUTE] : std::floor(std::fmod(std::fabs(t), 3600.0) / 60.0);
      ok = ok && hours >= 0 && hours <= 23 && given_minute == built_minute;
    } else {
      ok = ok && v[S_HOUR] == 0 && v[S_MINUTE] == 0;
    }
    if (!ok) fire_bad_to_arg(T_DATE, spec);
  }
  if (time_flag) store(&c, to_days(c.w1), c.f() - zone_seconds(zone), zone, true);
  *out = c;
}

// Reads a field index from a path element or pick index: an integer or an
// accessor word; 0 for anything else.
int32_t index_of(const Cell* e) {
  if (e->is(T_INTEGER)) return e->i2() >= 1 && e->i2() <= FIELD_COUNT ? e->i2() : 0;
  if (is_any_word(e->type())) {
    int32_t i = field_index(e);
    return i < 0 ? 0 : i;
  }
  return 0;
}

// A field set from a value (the value's type already checked).
void set_field(Cell* c, int32_t field, const Cell* value) {
  uint32_t d = c->w1;
  int64_t days = to_days(d);
  int64_t n = value->is(T_INTEGER) ? value->i2() : 0;
  switch (field) {
    case F_DATE: {
      // The date part only: a date without a time leaves this one's time
      // in place (clearing the flag would hide a time that still counts in
      // comparisons).
      bool flag = time_q(d) || time_q(value->w1);
      store(c, to_days(value->w1), time_q(d) ? c->f() : 0.0, time_q(d) ? zone_of(d) : 0, flag);
      return;
    }
    case F_YEAR: move_days(c, day_number(n, month_of(d), day_of(d))); return;
    case F_MONTH: move_days(c, day_number(year_of(d), n, day_of(d))); return;
    case F_DAY: move_days(c, day_number(year_of(d), month_of(d), 0) + n); return;
    case F_ZONE: {
      // The local time stays; the instant moves.
      double local = time_q(d) ? local_time(c) : 0.0;
      uint32_t zone = zone_from_value(value);
      store(c, days, local - zone_seconds(zone), zone, true);
      return;
    }
    case F_TIMEZONE: {
      // The instant stays; the local date and time move.
      uint32_t zone = zone_from_value(value);
      store(c, days, time_q(d) ? c->f() : 0.0, zone, true);
      return;
    }
    case F_TIME:
      if (value->is(T_NONE)) {
        // The zone goes with the time: a zone left behind would shift the
        // time the next addition of a time! gives.
        c->w1 = d & ~(TIME_FLAG | ZONE_MASK);
        c->set_f(0.0);
      } else {
        store(c, days, value->f() - zone_seconds(zone_of(d)), zone_of(d), true);
      }
      return;
    case F_HOUR: case F_MINUTE: case F_SECOND: {
      double v = value->is(T_INTEGER) ? value->i2() : value->f();
      double local = with_time_field(time_q(d) ? local_time(c) : 0.0, field, v);
      store(c, days, local - zone_seconds(zone_of(d)), zone_of(d), true);
      return;
    }
    case F_WEEKDAY: move_days(c, days + (n - 1) - floor_mod(days + 2, 7)); return;
    case F_YEARDAY: move_days(c, jan1_days(d) + n - 1); return;
    case F_WEEK:
      move_days(c, n <= 1 ? jan1_days(d) : jan1_days(d) + (n - 2) * 7 + 7 - week_shift(d));
      return;
    default: move_days(c, iso_week1_start(year_of(d)) + (n - 1) * 7); return;
  }
}

void check_field_value(int32_t field, const Cell* value) {
  switch (field) {
    case F_DATE: if (!value->is(T_DATE)) fire_invalid_arg(value); return;
    case F_TIME: if (!value->is(T_NONE) && !(value->is(T_TIME) && std::isfinite(value->f()))) fire_invalid_arg(value); return;
    case F_ZONE: case F_TIMEZONE: return;  // zone_from_value checks
    case F_SECOND:
      if (!value->is(T_INTEGER) && !(value->is(T_FLOAT) && std::isfinite(value->f()))) fire_invalid_arg(value);
      return;
    default: if (!value->is(T_INTEGER)) fire_invalid_arg(value); return;
  }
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
    uint32_t z = zone_bits(zone_h < 0 || (zone_h == 0 && zone_m < 0), zone_h, zone_m);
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
  uint32_t z = zone_bits(zone_minutes < 0, m / 60, m % 60);
  c->set_type(T_DATE);
  c->w1 = pack(year, month, day, z, true);
  c->set_f(seconds - zone_seconds(z));
  return c;
}

int32_t field_index(const Cell* word) {
  static const struct { uint32_t* sym; int32_t field; } names[] = {
      {&sym::date, F_DATE},       {&sym::year, F_YEAR},       {&sym::month, F_MONTH},
      {&sym::day, F_DAY},         {&sym::zone, F_ZONE},       {&sym::time, F_TIME},
      {&sym::hour, F_HOUR},       {&sym::minute, F_MINUTE},   {&sym::second, F_SECOND},
      {&sym::weekday, F_WEEKDAY}, {&sym::yearday, F_YEARDAY}, {&sym::julian, F_YEARDAY},
      {&sym::timezone, F_TIMEZONE}, {&sym::week, F_WEEK},     {&sym::isoweek, F_ISOWEEK}};
  uint32_t s = symbol::resolve(word->w2);
  for (const auto& n : names)
    if (s == symbol::resolve(*n.sym)) return n.field;
  return -1;
}

Cell* get_field(const Cell* date, int32_t field, Cell* out) {
  uint32_t d = date->w1;
  double local = local_time(date);
  switch (field) {
    case F_DATE:
      make_none(out);
      out->set_type(T_DATE);
      out->w1 = pack(year_of(d), month_of(d), day_of(d), 0, false);
      out->set_f(0.0);
      return out;
    case F_YEAR: return make_integer(out, year_of(d));
    case F_MONTH: return make_integer(out, month_of(d));
    case F_DAY: return make_integer(out, day_of(d));
    case F_ZONE: case F_TIMEZONE:
      if (!time_q(d)) return make_none(out);
      return time::make_at(zone_seconds(zone_of(d)), make_none(out));
    case F_TIME:
      if (!time_q(d)) return make_none(out);
      return time::make_at(local, make_none(out));
    case F_HOUR: return make_integer(out, static_cast<int32_t>(std::floor(local / 3600.0)));
    case F_MINUTE: return make_integer(out, static_cast<int32_t>(std::floor(std::fmod(local, 3600.0) / 60.0)));
    case F_SECOND: return make_float(out, std::fmod(local, 60.0));
    case F_WEEKDAY: return make_integer(out, static_cast<int32_t>(floor_mod(to_days(d) + 2, 7) + 1));
    case F_YEARDAY: return make_integer(out, yearday(d));
    case F_WEEK: return make_integer(out, week(d));
    default: return make_integer(out, isoweek(d));
  }
}

bool leap_year_q(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t to_days(uint32_t d) { return static_cast<int32_t>(day_number(year_of(d), month_of(d), day_of(d))); }

uint32_t from_days(int32_t days, uint32_t zone, bool time_flag) {
  int64_t y = static_cast<int64_t>(std::floor((10000.0 * days + 14780.0) / 3652425.0));
  int64_t r = days - march_year_start(y);
  if (r < 0) {
    y--;
    r = days - march_year_start(y);
  }
  int64_t mi = (100 * r + 52) / 3060;
  int32_t month = static_cast<int32_t>((mi + 2) % 12 + 1);
  int32_t year = static_cast<int32_t>(y + (mi + 2) / 12);
  int32_t day = static_cast<int32_t>(r - (mi * 306 + 5) / 10 + 1);
  return pack(year, month, day, zone, time_flag);
}

int32_t yearday(uint32_t d) { return static_cast<int32_t>(to_days(d) - jan1_days(d) + 1); }

void from_isoweek(Cell* c, int32_t week) { move_days(c, iso_week1_start(year_of(c->w1)) + (week - 1) * 7); }

void from_yearday(Cell* c, int32_t day) { move_days(c, jan1_days(c->w1) + day - 1); }

void set_weekday(Cell* c, int32_t weekday) {
  int64_t d = to_days(c->w1);
  move_days(c, d + (weekday - 1) - floor_mod(d + 2, 7));
}

int64_t to_epoch(const Cell* c) {
  return (to_days(c->w1) - EPOCH_DAYS) * 86400 + static_cast<int64_t>(std::trunc(c->f() + 0.5));
}

double difference(const Cell* a, const Cell* b) {
  return (static_cast<double>(to_days(a->w1)) - to_days(b->w1)) * SECONDS_PER_DAY + (a->f() - b->f());
}

// ---------------------------------------------------------------- actions

void do_math(int32_t op) {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  uint32_t d = left->w1;
  int64_t days = to_days(d);
  double t = left->f();
  bool time_flag = time_q(d);
  switch (right->type()) {
    case T_INTEGER: {
      int64_t n = right->i2();
      days += op == integer::OP_ADD ? n : -n;
      break;
    }
    case T_TIME: {
      double s = right->f();
      t += op == integer::OP_ADD ? s : -s;
      time_flag = true;
      break;
    }
    case T_DATE: {
      if (op == integer::OP_ADD) {
        Root w(words::add), dt;
        make_datatype(dt, T_DATE);
        fire(err::script_not_related, w, dt);
      }
      // Whole days between the instants, counted from the left date's
      // local day.
      int64_t n = days - to_days(right->w1);
      double off = zone_seconds(zone_of(d));
      n += static_cast<int64_t>(std::floor((t - right->f() + off) / SECONDS_PER_DAY));
      make_integer(left, static_cast<int32_t>(n));
      return;
    }
    default: {
      Root dt;
      make_datatype(dt, right->type());
      fire(err::script_invalid_type, dt);
    }
  }
  store(left, days, t, zone_of(d), time_flag);
}

namespace {

Cell* make(Cell* proto, Cell* given, int32_t) {
  if (given->is(T_DATE)) {
    *proto = *given;
    return proto;
  }
  if (!given->is(T_BLOCK) && !given->is(T_PAREN) && !given->is(T_HASH)) fire_bad_to_arg(T_DATE, given);
  create(proto, given, true);
  return proto;
}

Cell* to(Cell* proto, Cell* given, int32_t) {
  switch (given->type()) {
    case T_DATE: *proto = *given; return proto;
    case T_INTEGER: {
      int64_t n = given->i2();
      int64_t days = floor_div(n, 86400);
      Cell c{T_DATE, 0, 0, 0};
      store(&c, EPOCH_DAYS + days, static_cast<double>(n - days * 86400), 0, true);
      *proto = c;
      return proto;
    }
    case T_BLOCK: case T_PAREN: case T_HASH:
      create(proto, given, false);
      return proto;
    default:
      fire_bad_to_arg(T_DATE, given);
  }
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  if (seed) {
    double s = std::trunc(value->f());
    uint32_t whole = std::isfinite(s) && std::fabs(s) < 2147483648.0 ? static_cast<uint32_t>(static_cast<int64_t>(s)) : 0;
    rng::seed(value->w1 + whole);
    return make_unset(value);
  }
  uint32_t d = value->w1;
  int64_t r = rng::range(secure, to_days(d));
  Cell c = *value;
  if (!time_q(d)) {
    store(&c, r - 1, 0.0, 0, false);
  } else {
    uint32_t zone = static_cast<uint32_t>(rng::range(secure, 128) - 1) & ZONE_MASK;
    if (!(zone & 0x3F)) zone = 0;
    double x;
    if (secure) {
      double a = rng::secure_next(), b = rng::secure_next();
      x = (a / 2147483647.0 + b) / 2147483648.0;
    } else {
      x = rng::next() / 2147483647.0;
    }
    double local = std::floor(3600.0 * x) * 24.0;
    store(&c, r - 1, local - zone_seconds(zone), zone, true);
  }
  *value = c;
  return value;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool,
                bool) {
  int32_t field = index_of(element);
  if (!field) {
    Root p, e(*element);
    if (path) p.cell = *path;
    else make_none(p);
    fire(err::script_invalid_path, p, e);
  }
  if (!value) return get_field(parent, field, stack::push_cell());
  check_field_value(field, value);
  // The parent is the walk's own cell: the path evaluator stores the
  // changed date back where it came from, telling its owner.
  Cell c = *parent;
  set_field(&c, field, value);
  *parent = c;
  return value;
}

Cell* pick(Cell* value, int32_t, Cell* index_cell) {
  int32_t field = index_of(index_cell);
  if (!field) fire(err::script_out_of_range, index_cell);
  return get_field(value, field, stack::push_cell());
}

void add() { do_math(integer::OP_ADD); }
void subtract() { do_math(integer::OP_SUBTRACT); }

}  // namespace

namespace {

// The first three characters of the month's name: from system/locale/months
// once the system object exists, which must then hold a string for it.
std::string month_abbreviation(int32_t month) {
  const Cell* months = system_fields::get(system_fields::LOCALE_MONTHS);
  if (!months) return (month >= 1 && month <= 12) ? std::string(month_names[month - 1], 3) : "???";
  const Cell* name = nullptr;
  if (months->is(T_BLOCK) && month >= 1) {
    SeriesBuffer* b = memory::buffer(months->node());
    int32_t at = (months->head() < 0 ? 0 : months->head()) + month - 1;
    if (at < static_cast<int32_t>(b->length())) name = b->cells() + at;
  }
  if (!name || !name->is(T_STRING)) fire(err::script_invalid_months);
  Root text(*name);
  std::string utf8;
  unicode::to_utf8(text, utf8);
  size_t cut = 0;
  for (int chars = 0; cut < utf8.size(); cut++)
    if ((static_cast<unsigned char>(utf8[cut]) & 0xC0) != 0x80 && chars++ == 3) break;
  utf8.resize(cut);
  return utf8;
}

}  // namespace

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t part, int32_t) {
  uint32_t d = value->w1;
  int32_t year = year_of(d);
  char sep = year < 0 ? '/' : '-';
  int32_t month = month_of(d);
  std::string name = month_abbreviation(month);
  int32_t ay = year < 0 ? -year : year;
  char text[64];
  int n = std::snprintf(text, sizeof text, ay < 100 ? "%d%c%s%c%s%04d" : "%d%c%s%c%s%d",
                        day_of(d), sep, name.c_str(), sep, year < 0 ? "-" : "", ay);
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text), n);
  part -= n;
  if (time_q(d)) {
    uint32_t z = zone_of(d);
    string::append_char(buffer, '/');
    part = time::form_time(local_time(value), buffer, part - 1);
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
  // Year, month and day: the zone and the time flag do not count.
  int32_t ka = static_cast<int32_t>(a->w1 & ~TIME_FLAG) >> 7;
  int32_t kb = static_cast<int32_t>(b->w1 & ~TIME_FLAG) >> 7;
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
      if (ka != kb) return ka < kb ? -1 : 1;
      return ta < tb ? -1 : 1;
  }
}

void init() {
  ActionSlots s;
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_RANDOM, static_cast<RandomFn>(random))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_ADD, static_cast<FrameFn>(add))
      .set(A_SUBTRACT, static_cast<FrameFn>(subtract))
      .set(A_PICK, static_cast<PickFn>(pick));
  datatype::register_type(T_DATE, 0, "date!", s);
}

}  // namespace vyn::date
