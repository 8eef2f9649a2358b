/*
 * Turns POSIX calls into plain C++ values, with a failure shown as an empty string, false, nullopt
 * or an errno. The three XDG folder functions share one helper, which falls back on home_dir.
 * Environment reads and writes check the name first and then work on the process's own
 * environment, so a change made here is seen by the folder lookups, by the local zone in now and
 * by a program started later. sleep_seconds takes its length from sleep_millis and waits on the
 * monotonic clock, while calendar readings come from the realtime clock.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

extern char** environ;

namespace vyn::platform {

namespace {

// getcwd's buffer starts here and doubles; paths past this cap are refused
// rather than grown without end.
constexpr size_t CWD_START = 256;
constexpr size_t CWD_CAP = size_t(1) << 20;

// An XDG variable counts only when it holds an absolute path.
std::string xdg_dir(const char* variable, const char* under_home) {
  const char* v = std::getenv(variable);
  if (v && v[0] == '/') return v;
  std::string home = home_dir();
  if (home.empty()) return {};
  // Drops one trailing slash so the join below does not double it: /home/u/ gives /home/u/.cache.
  // A home of "/" is left alone here and joined separately, giving /.cache.
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return home == "/" ? std::string("/") + under_home : home + "/" + under_home;
}

}  // namespace

// ---------------------------------------------------------------- folders

std::string current_dir() {
  std::string buf(CWD_START, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      // getcwd ends the path with a NUL inside a larger buffer, so the string is cut to the path's
      // real length.
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    // Only ERANGE means the buffer was too small. Doubling from 256 reaches the cap exactly, so
    // the last try is made with 1 MiB.
    if (errno != ERANGE || buf.size() >= CWD_CAP) return {};
    buf.resize(buf.size() * 2);
  }
}

bool set_current_dir(const std::string& path) {
  // An embedded NUL would end c_str() early, and chdir would enter a shorter, different path.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return chdir(path.c_str()) == 0;
}

std::string home_dir() {
  const char* h = std::getenv("HOME");
  if (h && h[0] == '/') return h;
  struct passwd pw;
  struct passwd* found = nullptr;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to give, and 16384 bytes are used then. pw_dir points
  // into this buffer, so the buffer must live until the return has copied the path.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::string cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
std::string config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::string data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

// ---------------------------------------------------------------- environment

bool env_name_ok(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> get_env(std::string_view name) {
  if (!env_name_ok(name)) return std::nullopt;
  // A string_view need not end in NUL, so it is copied before getenv reads it.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool set_env(std::string_view name, const std::optional<std::string_view>& value) {
  if (!env_name_ok(name)) return false;
  std::string n(name);
  if (!value) return unsetenv(n.c_str()) == 0;
  if (value->find('\0') != std::string_view::npos) return false;
  return setenv(n.c_str(), std::string(*value).c_str(), 1) == 0;
}

std::vector<std::pair<std::string, std::string>> list_env() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; e++) {
    const char* eq = std::strchr(*e, '=');
    // An entry that starts with "=" has an empty name and is skipped too. The split is at the
    // first "=", so A=b=c gives A and b=c.
    if (!eq || eq == *e) continue;
    out.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  return out;
}

// ---------------------------------------------------------------- time

CalendarTime now(bool utc, bool precise) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  struct tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    // localtime_r need not look at TZ again; tzset makes a changed TZ count.
    tzset();
    localtime_r(&t, &tm);
  }
  CalendarTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  // tm_wday counts from 0 for Sunday: Sunday gives (0 + 6) % 7 + 1 = 7, Monday (1 + 6) % 7 + 1 =
  // 1.
  c.weekday = (tm.tm_wday + 6) % 7 + 1;
  c.seconds = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec;
  if (precise) c.seconds += ts.tv_nsec / 1e9;
  c.zone_minutes = utc ? 0 : static_cast<int32_t>(tm.tm_gmtoff / 60);
  return c;
}

double time_of_day_utc(bool precise) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  double s = static_cast<double>(ts.tv_sec % 86400);
  // The remainder keeps the sign of tv_sec, so a clock set before 1970 needs a day added: -1
  // becomes 86399.
  if (s < 0) s += 86400;
  return precise ? s + ts.tv_nsec / 1e9 : s;
}

uint64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t sleep_millis(double seconds) {
  double ms = std::trunc(seconds * 1000.0);
  if (!(ms >= 1.0)) return 1;  // zero, negative and NaN alike
  // Compared as a double before the cast, because converting an out-of-range double to int64_t is
  // undefined. Infinity ends here too.
  if (ms >= static_cast<double>(MAX_SLEEP_MS)) return MAX_SLEEP_MS;
  return static_cast<int64_t>(ms);
}

void sleep_seconds(double seconds) {
  int64_t ms = sleep_millis(seconds);
  // An absolute deadline on the monotonic clock: a signal in between
  // resumes the same sleep instead of starting it again.
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // clock_nanosleep refuses a tv_nsec of a full second or more. Sleeping 1500 ms from .700 s gives
  // 1200000000 ns, carried into one more second and .200 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// ---------------------------------------------------------------- documents

int open_document(const std::string& target) {
  if (target.find('\0') != std::string::npos) return EINVAL;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  // The opener is no part of the console: it reads nothing from our
  // terminal and an interrupt typed there does not reach it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_setpgroup(&attr, 0);
  // The process group set above counts only with this flag; group 0 there means a new group led by
  // the child.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::string program(OPENER);
  std::string arg(target);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  // pid is captured by value because this function can return long before the opener ends.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace vyn::platform
