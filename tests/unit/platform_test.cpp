// The platform layer (folders, environment, clocks, sleeping, the desktop
// opener) and the runtime pieces that stand on it: local paths of file!,
// text from the system, url! percent-encoding, the date fields of `now`,
// and list-env's map.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "datatypes/date.h"
#include "datatypes/file.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "engine/lexer.h"
#include "platform/platform.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_eval.h"
#include "test_helpers.h"

namespace vyn {
namespace {

// ---------------------------------------------------------------- fixtures

// Sets an environment variable for the test's lifetime (nullptr: removed)
// and puts the old value back afterwards.
class EnvGuard {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not survive a change to the environment. had_ keeps an unset variable apart from one that was
  // set but empty, so the destructor can restore either state.
  EnvGuard(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
    // The C library caches the zone it read from TZ, and localtime_r is not required to read it
    // again. Without this call a guard on TZ could leave the previous zone in force; for other
    // variables it changes nothing.
    tzset();
  }
  // Guards on the same variable can nest, since locals are destroyed in reverse order. With HOME
  // set to "/h" and then to "/", the inner guard brings back "/h" and the outer one the value from
  // before the test.
  ~EnvGuard() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
    tzset();
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// A fresh folder, removed (with what the test left in it) at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated letters over the six X in place, so the template has to be a
    // writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/vyn-platform-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Keeps the current directory across a test that changes it.
class CwdGuard {
 public:
  CwdGuard() : old_(platform::current_dir()) {}
  // Restoring goes straight through chdir, so it does not depend on platform::set_current_dir,
  // which the tests themselves exercise. Declare this guard after a TempDir: it is then destroyed
  // first, while both folders still exist.
  ~CwdGuard() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

// Resolves symbolic links, because current_dir is compared with the resolved path and the
// temporary folder may be reached through a link. A path that does not resolve gives an empty
// string.
std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? buf : "";
}

// Converts a string or file cell to UTF-8, so tests can compare it with ordinary literals whatever
// unit width its buffer uses.
std::string text(Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

// ---------------------------------------------------------------- folders

TEST(Platform, CurrentDirFollowsChdirAndRefusesBadPaths) {
  TempDir tmp;
  CwdGuard keep;  // back before the folder goes
  ASSERT_TRUE(platform::set_current_dir(tmp.path()));
  EXPECT_EQ(platform::current_dir(), real(tmp.path()));
  // The third path is built with an explicit length of 3; from the bare literal the string would
  // end at the zero byte and hold just "a". A refused path must also leave the current directory
  // where it was, hence the second check in the loop.
  for (const std::string& bad : {std::string(""), tmp.path() + "/missing", std::string("a\0b", 3)}) {
    EXPECT_FALSE(platform::set_current_dir(bad));
    EXPECT_EQ(platform::current_dir(), real(tmp.path()));
  }
}

TEST(Platform, CurrentDirOfARemovedFolderIsEmpty) {
  TempDir tmp;
  CwdGuard keep;  // back before the folder goes
  std::string gone = tmp.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_TRUE(platform::set_current_dir(gone));
  // The process is still inside the folder while it is removed. It then has a current directory
  // without a path, and current_dir reports that as an empty string.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_EQ(platform::current_dir(), "");
}

TEST(Platform, HomeFromHomeOrThePasswordEntry) {
  {
    EnvGuard home("HOME", "/some/home");
    EXPECT_EQ(platform::home_dir(), "/some/home");
  }
  // A relative or missing HOME is not a home: the password entry answers.
  std::string from_passwd;
  {
    EnvGuard home("HOME", nullptr);
    // This answer depends on the account running the test, so it is kept as the expected value for
    // the relative HOME below instead of being written out.
    from_passwd = platform::home_dir();
  }
  EXPECT_FALSE(from_passwd.empty());
  EXPECT_EQ(from_passwd[0], '/');
  EnvGuard home("HOME", "relative/home");
  EXPECT_EQ(platform::home_dir(), from_passwd);
}

TEST(Platform, XdgFoldersTakeAbsoluteVariablesElseTheHomeDefaults) {
  EnvGuard home("HOME", "/h");
  // A row pairs a variable with the function that reads it and the folder expected under HOME=/h
  // when the variable is unusable.
  struct Case {
    const char* variable;
    std::string (*dir)();
    const char* fallback;
  } cases[] = {
      {"XDG_CACHE_HOME", platform::cache_dir, "/h/.cache"},
      {"XDG_CONFIG_HOME", platform::config_dir, "/h/.config"},
      {"XDG_DATA_HOME", platform::data_dir, "/h/.local/share"},
  };
  // Four states are tried for a variable: absolute, relative, empty and unset. The inner blocks
  // end a guard before the next begins, so the states do not overlap. An empty value has to count
  // as unset, or the folder would come out as an empty path.
  for (const Case& c : cases) {
    {
      EnvGuard v(c.variable, "/x/y");
      EXPECT_EQ(c.dir(), "/x/y") << c.variable;
    }
    {
      EnvGuard v(c.variable, "relative");
      EXPECT_EQ(c.dir(), c.fallback) << c.variable;
    }
    {
      EnvGuard v(c.variable, "");
      EXPECT_EQ(c.dir(), c.fallback) << c.variable;
    }
    EnvGuard v(c.variable, nullptr);
    EXPECT_EQ(c.dir(), c.fallback) << c.variable;
  }
  // With the root as home, joining must not double the slash: the result is "/.cache", not
  // "//.cache".
  EnvGuard root_home("HOME", "/");
  EnvGuard v("XDG_CACHE_HOME", nullptr);
  EXPECT_EQ(platform::cache_dir(), "/.cache");
}

// ---------------------------------------------------------------- environment

TEST(Platform, EnvironmentSetGetRemoveAndList) {
  // Starts the test with the variable removed and undoes whatever set_env leaves behind, even when
  // an ASSERT ends the test early.
  EnvGuard keep("VYN_PT_VAR", nullptr);
  EXPECT_FALSE(platform::get_env("VYN_PT_VAR"));
  ASSERT_TRUE(platform::set_env("VYN_PT_VAR", std::string_view("a=b c")));
  EXPECT_EQ(platform::get_env("VYN_PT_VAR"), "a=b c");
  int seen = 0;
  // The listing is searched to the end and the matches counted, so a duplicate entry would fail
  // the test as surely as a missing one. The raw entry reads "VYN_PT_VAR=a=b c", and the second
  // "=" belongs to the value.
  for (const auto& [name, value] : platform::list_env())
    if (name == "VYN_PT_VAR") {
      seen++;
      EXPECT_EQ(value, "a=b c");  // split at the first "="
    }
  EXPECT_EQ(seen, 1);
  ASSERT_TRUE(platform::set_env("VYN_PT_VAR", std::nullopt));
  EXPECT_FALSE(platform::get_env("VYN_PT_VAR"));
  EXPECT_TRUE(platform::set_env("VYN_PT_VAR", std::nullopt));  // removing twice is fine
}

TEST(Platform, EnvironmentRefusesWhatItCannotHold) {
  EnvGuard keep("VYN_PT_VAR", "old");
  // Environment entries are zero-terminated "name=value" text. An empty name, a name with "=" and
  // a name with a zero byte therefore cannot be represented, and reading, writing and the name
  // check have to agree on that.
  for (std::string_view bad : {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
    EXPECT_FALSE(platform::env_name_ok(bad));
    EXPECT_FALSE(platform::set_env(bad, std::string_view("x")));
    EXPECT_FALSE(platform::get_env(bad));
  }
  // A zero byte in the value would cut it to "a". The call has to fail as a whole and leave "old"
  // in place.
  EXPECT_FALSE(platform::set_env("VYN_PT_VAR", std::string_view("a\0b", 3)));
  EXPECT_EQ(platform::get_env("VYN_PT_VAR"), "old");
}

// ---------------------------------------------------------------- time

TEST(Platform, ZoneOffsetFromTz) {
  // POSIX TZ strings count hours west of Greenwich as positive, while zone_minutes counts east as
  // positive. "XYZ-5:45" is thus 5 * 60 + 45 = 345, and "ABC3:30" is -(3 * 60 + 30) = -210. In the
  // summer time row the standard offset is -300 and the daylight hour adds 60, giving -240.
  struct Case {
    const char* tz;
    int32_t minutes;
  } cases[] = {
      {"UTC0", 0},
      {"XYZ-5:45", 345},              // hours 5, quarters 3
      {"ABC3:30", -210},              // west: hours 3, quarters 2, sign set
      {"DEF0:30", -30},
      {"AAA5BBB,0/0,J365/25", -240},  // summer time all year: the daylight hour counts
      {"XYZ-14", 840},
  };
  for (const Case& c : cases) {
    EnvGuard tz("TZ", c.tz);
    // The first argument selects UTC. A UTC reading reports offset 0 whatever TZ says.
    EXPECT_EQ(platform::now(false, false).zone_minutes, c.minutes) << c.tz;
    EXPECT_EQ(platform::now(true, false).zone_minutes, 0) << c.tz;
  }
}

TEST(Platform, LocalTimeIsUtcMovedByTheZone) {
  EnvGuard tz("TZ", "XYZ-5:45");
  platform::CalendarTime local = platform::now(false, false);
  platform::CalendarTime utc = platform::now(true, false);
  // The seconds count from midnight, so the two readings may lie on different days. Adding two
  // days keeps the sum positive for fmod. At 20:00 UTC the local clock shows 1:45: 6300 - 72000 -
  // 20700 + 172800 = 86400, which leaves 0.
  double diff = std::fmod(local.seconds - utc.seconds - local.zone_minutes * 60.0 + 2 * 86400.0, 86400.0);
  // The second reading is taken a moment later, so the difference can wrap to just under a day.
  // 86399 counts as one second off.
  EXPECT_LT(std::min(diff, 86400.0 - diff), 2.0);
  EXPECT_NEAR(platform::time_of_day_utc(false), utc.seconds, 2.0);
  EXPECT_EQ(local.seconds, std::floor(local.seconds));
  EXPECT_GE(local.weekday, 1);
  EXPECT_LE(local.weekday, 7);
  // A precise reading has a fraction (all three exact seconds: a one in 10^27 chance).
  bool fraction = false;
  for (int i = 0; i < 3 && !fraction; i++) {
    double s = platform::now(true, true).seconds;
    fraction = s != std::floor(s);
  }
  EXPECT_TRUE(fraction);
}

TEST(Platform, SleepMillisecondsRule) {
  // The result is whole milliseconds, cut down and then held between 1 and MAX_SLEEP_MS: 0.0015 s
  // is 1.5 ms and gives 1. NaN, infinities and 1e300 must be dealt with before the conversion,
  // since turning a double outside the integer's range into an integer is undefined.
  struct Case {
    double seconds;
    int64_t ms;
  } cases[] = {
      {0, 1}, {0.0004, 1}, {0.0015, 1}, {1.5, 1500}, {3600, 3600000}, {-3, 1}, {NAN, 1},
      {1e300, platform::MAX_SLEEP_MS}, {INFINITY, platform::MAX_SLEEP_MS}, {-INFINITY, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::sleep_millis(c.seconds), c.ms) << c.seconds;
}

TEST(Platform, SleepLastsAtLeastItsTimeOnTheMonotonicClock) {
  uint64_t a = platform::monotonic_ns();
  platform::sleep_seconds(0.05);
  uint64_t b = platform::monotonic_ns();
  // 0.05 s is 50,000,000 ns. The lower bound is the contract; the upper one of 2 s leaves room for
  // a busy machine.
  EXPECT_GE(b - a, 50000000u);
  EXPECT_LT(b - a, 2000000000u);
  platform::sleep_seconds(0);  // one millisecond, not forever
  EXPECT_GE(platform::monotonic_ns() - b, 1000000u);
}

// ---------------------------------------------------------------- documents

// A stand-in opener that records how many arguments it got and the first.
TEST(Platform, OpenerGetsTheTargetAsOneArgumentWithoutAShell) {
  TempDir tmp;
  std::string record = tmp.path() + "/record";
  std::string opener = tmp.path() + "/" + platform::OPENER;
  {
    // The inner block closes the script before it is started, because Linux refuses to execute a
    // file that is open for writing. The script writes to a ".tmp" name and renames it afterwards,
    // so the polling loop sees either no record or a complete one.
    std::ofstream s(opener);
    s << "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" << record << ".tmp'\nmv '" << record << ".tmp' '"
      << record << "'\n";
  }
  ASSERT_EQ(chmod(opener.c_str(), 0700), 0);
  EnvGuard path("PATH", (tmp.path() + ":/usr/bin:/bin").c_str());
  // A shell would split this target at the space and run the part after ";", which creates the
  // "pwned" file. Passed as one argument, it reaches the script unchanged and the file does not
  // appear.
  const std::string target = "http://x/a b;touch " + tmp.path() + "/pwned $(id) `id` 'q\"";
  ASSERT_EQ(platform::open_document(target), 0);
  std::string got;
  // The opener may still be running when open_document returns. The record is polled up to 500
  // times at 10 ms intervals, about five seconds, before the comparison below fails on an empty
  // string.
  for (int i = 0; i < 500 && got.empty(); i++) {
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    got = ss.str();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, "1\n" + target);
  EXPECT_NE(access((tmp.path() + "/pwned").c_str(), F_OK), 0);
}

TEST(Platform, OpenerMissingIsReported) {
  EnvGuard path("PATH", "/nonexistent-vyn-dir");
  EXPECT_EQ(platform::open_document("http://x/"), ENOENT);
  // PATH still holds no opener here, so EINVAL shows that the zero byte in the target is reported
  // ahead of the missing program.
  EXPECT_EQ(platform::open_document(std::string("a\0b", 3)), EINVAL);
}

// ---------------------------------------------------------------- runtime over the platform

class PlatformRuntime : public test::StackFixture {};

TEST_F(PlatformRuntime, OsTextReadsStrayBytesAsReplacementCharacters) {
  // A byte that cannot be decoded yields one U+FFFD of its own, so the three bytes of the
  // surrogate give three. The Latin-1 literal is written in two pieces because the hex escape
  // would otherwise take in the "b" as another digit.
  struct Case {
    std::string bytes;
    std::u32string chars;
  } cases[] = {
      {"abc", U"abc"},
      {"a\xE9" "b", U"a\uFFFDb"},                // Latin-1 é
      {"\xC3\xA9", U"\u00E9"},                  // UTF-8 é
      {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong "/"
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"x\xF0\x9F", U"x\uFFFD\uFFFD"},          // cut short
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
  };
  for (const Case& c : cases) {
    Root s(*file::load_os_text(c.bytes.data(), c.bytes.size(), nullptr));
    std::u32string got;
    // Comparing code point by code point leaves the buffer's unit width out of the result.
    for (int32_t i = 0; i < string::rs_length(s); i++) got += static_cast<char32_t>(string::rs_abs_at(s, i));
    EXPECT_EQ(got, c.chars) << c.bytes;
  }
}

TEST_F(PlatformRuntime, LocalPathsAgainstTheCurrentDirectory) {
  TempDir tmp;
  CwdGuard keep;  // back before the folder goes
  ASSERT_TRUE(platform::set_current_dir(tmp.path()));
  std::string cwd = real(tmp.path());
  // A doubled leading slash loses one slash: "//x" becomes "/x" and "///x" becomes "//x". With
  // full set, a relative name gets the current directory in front, an empty one gives that
  // directory with a closing slash, and an absolute one stays as it is. Backslashes are not
  // translated.
  struct Case {
    const char* file;
    bool full;
    std::string local;
  } cases[] = {
      {"dir/f", false, "dir/f"},         {"dir/f", true, cwd + "/dir/f"}, {"", true, cwd + "/"},
      {"", false, ""},                   {"/abs", true, "/abs"},          {"//x", true, "/x"},
      {"///x", false, "//x"},            {"a\\b", false, "a\\b"},
  };
  for (const Case& c : cases) {
    Root f, out;
    file::load(c.file, static_cast<int32_t>(std::strlen(c.file)), f);
    // to_local_path fills a string that must already exist. Room for 8 is less than the full paths
    // need, so the buffer also has to grow.
    string::rs_make_at(out, 8);
    file::to_local_path(f, out, c.full);
    EXPECT_EQ(text(out), c.local) << c.file << (c.full ? " full" : "");
  }
  Root back(*file::from_local_path(cwd.data(), cwd.size()));
  EXPECT_TRUE(back->is(T_FILE));
  EXPECT_EQ(text(back), cwd);
}

TEST_F(PlatformRuntime, FullPathInARemovedDirectoryIsAnError) {
  TempDir tmp;
  CwdGuard keep;  // back before the folder goes
  std::string gone = tmp.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_TRUE(platform::set_current_dir(gone));
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_EQ(test::error_of("to-local-file/full %a"), err::access_cannot_open);
  // error_of answers -1 when the code runs without an error.
  EXPECT_EQ(test::error_of("to-local-file %a"), -1);  // no directory needed
}

TEST_F(PlatformRuntime, PercentEncodingRoundTripsEveryCharacter) {
  std::string all;
  // The values sit on both sides of the UTF-8 length steps: 0x7F takes one byte and 0x80 two,
  // 0x20AC takes three and 0x1F600 four.
  for (int32_t cp : {0x01, 0x20, 0x25, 0x7F, 0x80, 0xE9, 0xFF, 0x100, 0x20AC, 0xFFFD, 0x1F600}) {
    uint8_t b[4];
    all.append(reinterpret_cast<char*>(b), static_cast<size_t>(unicode::encode_utf8_char(cp, b)));
  }
  for (char c = 0x21; c < 0x7F; c++) all += c;
  for (int32_t mode : {0, url::COMPONENT_MODE}) {
    Root src, enc, dec;
    string::load(all.data(), static_cast<int32_t>(all.size()), src);
    string::rs_make_at(enc, 16);
    url::encode(src, enc, mode);
    std::string e = text(enc);
    // The file table works as the check for both modes, because component mode escapes additional
    // characters and leaves no further ones bare.
    for (char c : e) EXPECT_TRUE(url::in_file_table(static_cast<unsigned char>(c)) || c == '%') << mode;
    string::rs_make_at(dec, 16);
    url::decode(enc, dec);
    EXPECT_EQ(text(dec), all) << mode;
  }
  // The component table leaves fewer characters bare than the file table.
  Root s, a, b;
  string::load("a/b:c", 5, s);
  string::rs_make_at(a, 8);
  string::rs_make_at(b, 8);
  url::encode(s, a, 0);
  url::encode(s, b, url::COMPONENT_MODE);
  EXPECT_EQ(text(a), "a/b:c");
  EXPECT_EQ(text(b), "a%2Fb%3Ac");
}

TEST_F(PlatformRuntime, DecodingMalformedUtf8EscapesIsAnError) {
  Root src, dst;
  string::load("%C3%28", 6, src);  // a lead byte then a byte that cannot follow it
  string::rs_make_at(dst, 8);
  EXPECT_EQ(test::error_code_of([&] { url::decode(src, dst); }), err::access_invalid_utf8);
}

TEST_F(PlatformRuntime, QuotedFileMoldReadsBackAsTheSameFile) {
  const char* texts[] = {"a b", "tab\there", "quote\"in", "caret^x", "semi;colon", "nl\nx", "\x1E", "del\x7F"};
  for (const char* t : texts) {
    Root f, back;
    file::load(t, static_cast<int32_t>(std::strlen(t)), f);
    std::string molded = test::mold(f);
    ASSERT_EQ(molded.substr(0, 2), "%\"") << t;
    test::load(molded.c_str(), back);
    // One cell in the loaded block shows that the quoting held. An unquoted "a b" would end the
    // file name at the space and load as two values.
    ASSERT_EQ(memory::buffer(back->node())->length(), 1u) << molded;
    Cell got = memory::cells(back->node())[0];
    EXPECT_TRUE(got.is(T_FILE)) << molded;
    EXPECT_EQ(text(&got), t) << molded;
  }
}

TEST(PlatformDate, FieldsOfNow) {
  Cell c{T_NONE, 0, 0, 0};
  // In UTC this moment falls on the previous day, as 3600 - 345 * 60 = -17100 seconds. The year,
  // month, day and weekday below must still be the local ones.
  date::make_at_offset(&c, 2000, 1, 1, 3600, 345);  // a Saturday, 1:00 at +05:45
  Cell f{};
  EXPECT_EQ(date::get_field(&c, date::F_YEAR, &f)->i2(), 2000);
  EXPECT_EQ(date::get_field(&c, date::F_MONTH, &f)->i2(), 1);
  EXPECT_EQ(date::get_field(&c, date::F_DAY, &f)->i2(), 1);
  EXPECT_EQ(date::get_field(&c, date::F_WEEKDAY, &f)->i2(), 6);
  EXPECT_EQ(date::get_field(&c, date::F_YEARDAY, &f)->i2(), 1);
  // get_field writes into the cell passed to it and returns it, so the type check that follows
  // reads the zone from f. The zone is a time value in seconds, here 20700.
  EXPECT_EQ(date::get_field(&c, date::F_ZONE, &f)->f(), 345 * 60.0);
  EXPECT_TRUE(f.is(T_TIME));
  EXPECT_EQ(date::get_field(&c, date::F_TIME, &f)->f(), 3600.0);  // local, as given
  date::make_at_offset(&c, 2000, 12, 31, 0, 0);
  EXPECT_EQ(date::get_field(&c, date::F_YEARDAY, &f)->i2(), 366);
  EXPECT_EQ(date::get_field(&c, date::F_WEEKDAY, &f)->i2(), 7);
  // The last argument says that the date has no time part; asking for the time then gives none,
  // not zero.
  date::make_at(&c, 2000, 1, 1, 0, 0, 0, false);
  EXPECT_TRUE(date::get_field(&c, date::F_TIME, &f)->is(T_NONE));
}

TEST(PlatformDate, ZoneFromMinutesKeepsSignAndClamps) {
  // The zone packs quarters of an hour into bits 0 and 1, hours into the bits from 2 up, and the
  // west sign into 0x40. 345 minutes are 23 quarters, so 5 hours and 3 quarters; -210 are 14
  // quarters with the sign set.
  struct Case {
    int32_t minutes;
    uint32_t zone;
  } cases[] = {
      {0, 0},
      {345, (5u << 2) | 3},
      {-210, 0x40u | (3u << 2) | 2},
      {-30, 0x40u | 2},          // under an hour west keeps its sign
      {-10, 0},                  // under a quarter: no zone, no sign
      {20, 1},                   // cut to whole quarters
      {2000, (15u << 2) | 3},    // at most 15:45
      {-2000, 0x40u | (15u << 2) | 3},
  };
  for (const Case& k : cases) {
    Cell c{T_NONE, 0, 0, 0};
    date::make_at_offset(&c, 2020, 6, 1, 43200, k.minutes);
    EXPECT_EQ(date::zone_of(c.w1), k.zone) << k.minutes;
    EXPECT_EQ(c.f(), 43200 - date::zone_seconds(k.zone)) << k.minutes;  // kept in UTC
  }
}

TEST_F(PlatformRuntime, ListEnvMapHoldsEveryVariable) {
  EnvGuard a("VYN_PT_A", "first");
  EnvGuard b("vyn_pt_a", "second");  // names differ only in case: both kept
  EnvGuard c("VYN_PT_BAD", "x\xFFy");
  Root m;
  test::run("list-env", m);
  ASSERT_TRUE(m->is(T_MAP));
  EXPECT_EQ(hash_table::live(m->w3), platform::list_env().size());
  // Walks the key and value pairs directly and compares names byte for byte, so names differing in
  // case stay apart. A key sits at an even index with its value right after it.
  auto value_of = [&](const char* name) -> std::string {
    Cell* cells = memory::cells(m->node());
    uint32_t n = memory::buffer(m->node())->length();
    for (uint32_t i = 0; i + 1 < n; i += 2)
      if (cells[i].is(T_STRING) && text(&cells[i]) == name) return text(&cells[i + 1]);
    return "<missing>";
  };
  EXPECT_EQ(value_of("VYN_PT_A"), "first");
  EXPECT_EQ(value_of("vyn_pt_a"), "second");
  EXPECT_EQ(value_of("VYN_PT_BAD"), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace vyn
