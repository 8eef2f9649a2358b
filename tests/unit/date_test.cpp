// The calendar arithmetic of date! over its whole year range.
#include <gtest/gtest.h>

#include "datatypes/date.h"

namespace vyn {
namespace {

constexpr int32_t month_length(int32_t year, int32_t month) {
  constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && date::leap_year_q(year) ? 29 : days[month - 1];
}

// Every day from the first to the last year has the next day number, and
// the number leads back to the day: no two days share a number (before
// year 0 truncated divisions gave 29-Feb-0000 the number of 1-Mar-0000).
TEST(DateCalendar, EveryDayHasTheNextNumber) {
  Cell c{T_NONE, 0, 0, 0};
  date::make_at(&c, date::MIN_YEAR, 1, 1, 0, 0, 0, false);
  int32_t expected = date::to_days(c.w1);
  for (int32_t y = date::MIN_YEAR; y <= date::MAX_YEAR; y++) {
    for (int32_t m = 1; m <= 12; m++) {
      for (int32_t d = 1; d <= month_length(y, m); d++) {
        date::make_at(&c, y, m, d, 0, 0, 0, false);
        int32_t n = date::to_days(c.w1);
        ASSERT_EQ(n, expected) << y << "-" << m << "-" << d;
        ASSERT_EQ(date::from_days(n, 0, false), c.w1) << y << "-" << m << "-" << d;
        expected++;
      }
    }
  }
}

TEST(DateCalendar, WestZonesUnderAnHourKeepTheirSign) {
  Cell c{T_NONE, 0, 0, 0};
  date::make_at(&c, 2020, 1, 1, 36000, 0, -30, true);
  EXPECT_EQ(date::zone_seconds(date::zone_of(c.w1)), -1800);
  EXPECT_EQ(c.f(), 36000.0 + 1800.0);
  date::make_at_offset(&c, 2020, 1, 1, 36000, -45);
  EXPECT_EQ(date::zone_seconds(date::zone_of(c.w1)), -2700);
  // No offset is never west: a zone of 0 molds without "-00:00".
  date::make_at(&c, 2020, 1, 1, 0, 0, -10, true);
  EXPECT_EQ(date::zone_of(c.w1), 0u);
}

}  // namespace
}  // namespace vyn
