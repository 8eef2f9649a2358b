// date!: a packed date word (word 1) and a time as float64 seconds (words
// 2-3).
//
// Packed word: bits 0-1 zone quarter hours, 2-5 zone hours, 6 zone sign
// (west of UTC), 7-11 day, 12-15 month, 16 time present, 17-31 the year as a
// signed 15-bit number (-16384..16383).
//
// Year, month and day are the local calendar date; the stored time is the
// UTC time counted from that local day's start, kept so that time + zone
// offset lies in [0, 86400). The instant is day number x 86400 + time. A
// date without a time has the time flag clear, time 0.0 and zone 0.
//
// Every routine that moves a date beyond the 15-bit year raises script
// type-limit (date!) instead of letting the year wrap. Callers: the lexer
// (make_at and the three adjusters), `now` (make_at_offset, get_field),
// `difference` (difference), integer! (to_epoch and do_math), time! (do_math
// for time + date).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::date {

constexpr uint32_t TIME_FLAG = 1u << 16;
constexpr uint32_t ZONE_MASK = 0x7Fu;
constexpr int32_t MIN_YEAR = -16384;
constexpr int32_t MAX_YEAR = 16383;

inline int32_t year_of(uint32_t d) { return static_cast<int32_t>(d) >> 17; }
inline int32_t month_of(uint32_t d) { return static_cast<int32_t>((d >> 12) & 0xF); }
inline int32_t day_of(uint32_t d) { return static_cast<int32_t>((d >> 7) & 0x1F); }
inline bool time_q(uint32_t d) { return (d & TIME_FLAG) != 0; }
inline uint32_t zone_of(uint32_t d) { return d & ZONE_MASK; }
// Zone offset in seconds (negative west of UTC).
int32_t zone_seconds(uint32_t zone_bits);

// Sets the type keeping the header flags. The time of day is local
// (seconds from midnight in the given zone) and is stored in UTC; without
// a time the time flag, the time and the zone are cleared. zone_h is signed
// (-15..15), zone_m the minutes (0, 15, 30 or 45); the zone is west when
// zone_h is negative, or when zone_h is 0 and zone_m negative (-0:30).
Cell* make_at(Cell* c, int32_t year, int32_t month, int32_t day, double seconds, int32_t zone_h,
              int32_t zone_m, bool time_given);
Cell* push(int32_t year, int32_t month, int32_t day, double seconds, int32_t zone_h, int32_t zone_m,
           bool time_given);

// The same from a signed offset in minutes east of UTC; the offset is cut
// to whole quarter hours and at most 15:45 either way, as the packed zone
// holds.
Cell* make_at_offset(Cell* c, int32_t year, int32_t month, int32_t day, double seconds,
                     int32_t zone_minutes);

// Accessor fields, by number as paths and pick give them. The zone and the
// time are time! values (local time; none when the date has no time), the
// second a float!, the rest integers (weekday: Monday = 1).
enum Field : int32_t {
  F_DATE = 1, F_YEAR, F_MONTH, F_DAY, F_ZONE, F_TIME, F_HOUR, F_MINUTE, F_SECOND, F_WEEKDAY,
  F_YEARDAY, F_TIMEZONE, F_WEEK, F_ISOWEEK, FIELD_COUNT = F_ISOWEEK
};
// The field a word names (julian is yearday), or -1.
int32_t field_index(const Cell* word);
// The field's value written into out.
Cell* get_field(const Cell* date, int32_t field, Cell* out);

bool leap_year_q(int32_t year);
// Day numbers count from 1 March of year 0 (1 January 1970 is 719468).
int32_t to_days(uint32_t date_word);
uint32_t from_days(int32_t days, uint32_t zone_bits, bool time_flag);
int32_t yearday(uint32_t date_word);  // 1-based
// Adjusters of the lexer's week and ordinal dates.
void from_isoweek(Cell* c, int32_t week);    // Monday of that ISO week of the date's year
void from_yearday(Cell* c, int32_t day);     // that day of the date's year (1 = 1 January)
void set_weekday(Cell* c, int32_t weekday);  // that day (1 = Monday) of the date's week

// Seconds from 1 January 1970 UTC, rounded to whole seconds (any size).
int64_t to_epoch(const Cell* date);
// The time between two dates, a - b, as time! seconds.
double difference(const Cell* a, const Cell* b);
// add or subtract (integer::OP_ADD, OP_SUBTRACT) on the current frame's two
// argument cells, the left one a date!; the result replaces the left cell.
void do_math(int32_t op);

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);

void init();

}  // namespace vyn::date
