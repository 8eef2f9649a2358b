// Platform services: the small layer over POSIX that the runtime and the
// system natives stand on. The current directory, the environment, the
// clocks and the calendar with the local zone, sleeping, the user's folders
// (XDG base directories) and handing a document to the desktop opener.
//
// This is the lowest floor: it knows no cell, series or error of the
// runtime. Text crosses it as UTF-8 bytes exactly as the system gives them
// (Linux names need not be valid UTF-8; the caller decides how to load
// them). Failures come back as return values, never as exceptions, so the
// caller raises the language's error. The process is single-threaded as far
// as these services go: the environment is not locked.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::platform {

// ---------------------------------------------------------------- folders

// The process's current directory; empty when the system cannot tell
// (a directory removed under us, a path longer than the system allows).
std::string current_dir();
// Answers false (and leaves the directory) when the path cannot be entered.
bool set_current_dir(const std::string& path);

// The user's home: $HOME when set and absolute, else the password entry's
// home; empty when there is neither.
std::string home_dir();
// XDG base directories: the variable when it holds an absolute path (a
// relative one is ignored, as the XDG rules say), else the default under the
// home. Empty when there is no home either. No trailing "/".
std::string cache_dir();   // $XDG_CACHE_HOME, else ~/.cache
std::string config_dir();  // $XDG_CONFIG_HOME, else ~/.config
std::string data_dir();    // $XDG_DATA_HOME, else ~/.local/share

// ---------------------------------------------------------------- environment

// A name the environment can hold: not empty, without "=" and without NUL.
bool env_name_ok(std::string_view name);
// The variable's value; nullopt when it is not set or the name is not one
// the environment can hold.
std::optional<std::string> get_env(std::string_view name);
// Sets the variable, or removes it when value is nullopt. Answers false,
// changing nothing, for a name the environment cannot hold or a value with
// a NUL (the C environment would cut it short).
bool set_env(std::string_view name, const std::optional<std::string_view>& value);
// Every variable, name and value, in the environment's own order. An entry
// without "=" (possible only through a raw environ edit) is skipped.
std::vector<std::pair<std::string, std::string>> list_env();

// ---------------------------------------------------------------- time

// One reading of the wall clock, as a calendar date and time of day in the
// local zone (or in UTC). Date, time and offset come from the same instant,
// so they agree around midnight and at a change of summer time.
struct CalendarTime {
  int32_t year;
  int32_t month;        // 1-12
  int32_t day;          // 1-31
  int32_t weekday;      // 1 Monday .. 7 Sunday
  double seconds;       // time of day in that zone, whole unless precise
  int32_t zone_minutes; // offset east of UTC (summer time included); 0 for UTC
};
// The zone is the C library's (TZ, else /etc/localtime); a TZ changed
// through set_env is seen by the next call.
CalendarTime now(bool utc, bool precise);
// Seconds since midnight UTC, with the fraction when precise.
double time_of_day_utc(bool precise);
// A clock that never goes back, in nanoseconds from an unspecified start.
uint64_t monotonic_ns();

// Whole milliseconds a sleep of `seconds` lasts: the seconds times 1000,
// truncated, at least 1 (also for zero, negative and NaN); capped at
// MAX_SLEEP_MS (some thirty thousand years) so that no conversion overflows.
constexpr int64_t MAX_SLEEP_MS = 1000000000000000;
int64_t sleep_millis(double seconds);
// Sleeps sleep_millis(seconds) milliseconds, resuming after signals.
void sleep_seconds(double seconds);

// ---------------------------------------------------------------- documents

// Opens a url or a local path with the desktop's opener (xdg-open), started
// directly with the target as its one argument: no shell sees the text. The
// opener runs on its own; a helper thread reaps it. Answers 0 when it was
// started, else the errno of the failure (ENOENT: no opener installed).
int open_document(const std::string& target);
// The program open_document starts (a name looked up in PATH).
constexpr const char* OPENER = "xdg-open";

}  // namespace vyn::platform
