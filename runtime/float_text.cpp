/*
 * Converts doubles to decimal text and back, leaving the rounding to std::to_chars and
 * std::from_chars. Literal text is made in two steps: to_digits yields bare digits and a point
 * position, and layout turns them into plain or exponent form. The printer takes printf-style text
 * instead and then tidies its exponent and suffix, borrowing the literal path only for mode_time.
 * Both build in a Text on the stack, which is then copied out or appended. Reading goes the other
 * way: parse_prefix rewrites its input as "0.d1d2...e<power>" before converting it, and parse adds
 * the whole-text check.
 */
#include "runtime/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace vyn::float_text {

// The functions below take pretty as an argument and don't read this switch; the inline print
// overload in the header passes it in.
bool pretty_print = true;

namespace {

constexpr double dbl_epsilon = 2.220446049250313e-16;

// A text being built in a fixed local buffer; the largest text any routine
// here builds is well below text_capacity, the guard only protects against
// a logic error.
struct Text {
  // Not NUL-terminated: only the first len bytes mean anything.
  char buf[text_capacity];
  size_t len = 0;
  void put(char c) {
    if (len < sizeof buf) buf[len++] = c;
  }
  void put(const char* s, size_t n) {
    for (size_t i = 0; i < n; i++) put(s[i]);
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put_int(int v) {
    char t[16];
    auto r = std::to_chars(t, t + sizeof t, v);
    put(t, static_cast<size_t>(r.ptr - t));
  }
  std::string_view view() const { return {buf, len}; }
};

// Returns the untruncated length, so a result of size or more tells the caller the text was cut:
// "12345" with size 4 stores "123" and returns 5. With size 0 nothing is written, and size - 1 is
// never computed.
size_t copy_out(const Text& t, char* out, size_t size) {
  if (size > 0) {
    size_t n = t.len < size - 1 ? t.len : size - 1;
    std::memcpy(out, t.buf, n);
    out[n] = '\0';
  }
  return t.len;
}

void set_text(Digits& d, const char* s, int point, bool negative) {
  d.length = static_cast<int>(std::strlen(s));
  std::memcpy(d.text, s, static_cast<size_t>(d.length) + 1);
  d.point = point;
  d.negative = negative;
}

// NaN is tested first because its sign bit may be set, and the sign must not show.
const char* non_finite_text(double v) {
  if (std::isnan(v)) return "1.#NaN";
  return std::signbit(v) ? "-1.#INF" : "1.#INF";
}

// Builds the layout of format from digits already generated.
void layout(const Digits& d, bool zero_flag, Text& t) {
  // Both special positions pass this test, while a finite non-zero value stays far below them.
  // Their text already holds its sign, so this must return before the '-' is written.
  if (d.point >= position_zero) {
    t.put(d.text, static_cast<size_t>(d.length));
    return;
  }
  if (d.negative) t.put('-');
  size_t mantissa_start = t.len;
  const int n = d.length;
  const int pos = d.point;
  // The exponent is one less than the point position: 1.5e20 has digits "15" and point 21. At the
  // lower edge 1e-7 (point -6) stays plain and 1e-8 (point -7) does not.
  if (pos >= 18 || pos < -6) {
    t.put(d.text[0]);
    t.put('.');
    t.put(d.text + 1, static_cast<size_t>(n - 1));
  } else if (pos <= 0) {
    // 0.00123 arrives as "123" with point -2, giving "0.", "00", "123".
    t.put("0.");
    for (int i = 0; i < -pos; i++) t.put('0');
    t.put(d.text, static_cast<size_t>(n));
  } else if (n <= pos) {
    t.put(d.text, static_cast<size_t>(n));
    for (int i = n; i < pos; i++) t.put('0');
    t.put('.');
  } else {
    t.put(d.text, static_cast<size_t>(pos));
    t.put('.');
    t.put(d.text + pos, static_cast<size_t>(n - pos));
  }
  // A mantissa without fraction digits shows ".0" or no point at all.
  if (t.len > mantissa_start && t.buf[t.len - 1] == '.') {
    // Settled before the exponent is added, so that the zero lands in the mantissa, as in
    // "1.0e20".
    if (zero_flag) t.put('0');
    else t.len--;
  }
  if (pos >= 18 || pos < -6) {
    t.put('e');
    t.put_int(pos - 1);
  }
}

// printf-style "%.<precision>g" text of a finite value. Its exponent still
// has the C library's shape ("e+20", "e-07"); clean_exponent fixes that.
void general_text(double v, int precision, Text& t) {
  t.len = 0;
  auto r = std::to_chars(t.buf, t.buf + sizeof t.buf, v, std::chars_format::general, precision);
  // A failed conversion leaves an empty text.
  t.len = r.ec == std::errc{} ? static_cast<size_t>(r.ptr - t.buf) : 0;
}

// "e+020" -> "e20", "e-007" -> "e-7", "e+00" -> "e0".
void clean_exponent(Text& t) {
  std::string_view s = t.view();
  size_t e = s.find('e');
  if (e == std::string_view::npos) return;
  Text r;
  r.put(t.buf, e + 1);
  size_t i = e + 1;
  if (i < t.len && (t.buf[i] == '+' || t.buf[i] == '-')) {
    if (t.buf[i] == '-') r.put('-');
    i++;
  }
  while (i + 1 < t.len && t.buf[i] == '0') i++;
  // The loop above stops one character short of the end, so an all-zero exponent keeps one digit.
  r.put(t.buf + i, t.len - i);
  t = r;
}

// A text that looks like rounding noise: long, and ending in "01" or "99"
// (before the exponent when there is one).
bool rounding_noise(const Text& t) {
  std::string_view s = t.view();
  size_t e = s.find('e');
  size_t end;
  if (e == std::string_view::npos) {
    if (s.size() <= 16) return false;
    size_t first = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (first < s.size() && s[first] == '0' && s.size() <= 17) return false;
    end = s.size();
  } else {
    if (e <= 16) return false;
    end = e;
  }
  // Both branches demand at least 17 characters before end, so end - 2 can't wrap.
  std::string_view tail = s.substr(end - 2, 2);
  return tail == "01" || tail == "99";
}

// Saturating decimal accumulation for exponents and digit counts: far
// beyond any representable magnitude, so the exact value no longer matters.
constexpr int64_t exponent_limit = 100000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void to_digits(double value, int ndigits, bool zero_flag, Digits& out) {
  bool negative = std::signbit(value);
  if (!std::isfinite(value)) {
    set_text(out, non_finite_text(value), position_special, std::isnan(value) ? false : negative);
    return;
  }
  // Also true for -0.0, which is why the sign was taken from signbit.
  if (value == 0.0) {
    const char* z = zero_flag ? (negative ? "-0.0" : "0.0") : (negative ? "-0" : "0");
    set_text(out, z, position_zero, negative);
    return;
  }
  // Scientific form of |value|: "d[.ddd]e[+-]xx".
  char buf[text_capacity];
  double mag = std::fabs(value);
  std::to_chars_result r;
  if (ndigits <= 0) {
    r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
  } else {
    // The clamp also bounds what is written to buf and out.text.
    if (ndigits > max_significant_digits) ndigits = max_significant_digits;
    // The precision excludes the leading digit: with ndigits 3, 1234.5 becomes "1.23e+03", so the
    // digits are "123" and the point is 4.
    r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific, ndigits - 1);
  }
  const char* end = r.ptr;
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(end - buf)));
  int n = 0;
  for (const char* p = buf; p < e; p++)
    if (is_digit(*p)) out.text[n++] = *p;
  while (n > 1 && out.text[n - 1] == '0') n--;
  out.text[n] = '\0';
  int exponent = 0;
  const char* p = e + 1;
  // std::from_chars accepts a leading '-' but not a '+'.
  if (*p == '+') p++;
  std::from_chars(p, end, exponent);
  out.length = n;
  out.point = exponent + 1;
  out.negative = negative;
}

size_t format(double value, int ndigits, bool zero_flag, char* out, size_t size) {
  Digits d;
  to_digits(value, ndigits, zero_flag, d);
  Text t;
  layout(d, zero_flag, t);
  return copy_out(t, out, size);
}

void format(double value, int ndigits, bool zero_flag, std::string& out) {
  Digits d;
  to_digits(value, ndigits, zero_flag, d);
  Text t;
  layout(d, zero_flag, t);
  out.append(t.buf, t.len);
}

namespace {

void print_text(double x, int mode, bool pretty, Text& t) {
  t.len = 0;
  if (!std::isfinite(x)) {
    t.put(non_finite_text(x));
    return;
  }
  // This catches both zeros and tiny negative values too, so their sign is lost. It returns ahead
  // of the suffix code below, so each text here carries its own "%" or ".0".
  if (pretty && std::fabs(x) < dbl_epsilon) {
    if (mode == mode_percent32 || mode == mode_percent) t.put("0%");
    else if (mode == mode_point) t.put("0");
    else t.put("0.0");
    return;
  }
  switch (mode) {
    case mode_time: {
      // The literal layout keeps large times plain: 1234567 prints as "1234570", where the general
      // format would switch to an exponent.
      Digits d;
      to_digits(x, 6, false, d);
      layout(d, false, t);
      break;
    }
    case mode_percent: general_text(x, 13, t); break;
    case mode_float64: general_text(x, 16, t); break;
    default: general_text(x, 7, t); break;  // float32 elements, percent32, points
  }
  // In mode_float64, 0.1 + 0.7 first gives "0.7999999999999999", 18 characters ending in "99"; the
  // retry with 14 digits gives "0.8".
  if (pretty && rounding_noise(t)) {
    bool short_retry = mode == mode_float32 || mode == mode_time || mode == mode_point;
    general_text(x, short_retry ? 5 : 14, t);
  }
  // Must follow the retry, which brings back the C library's exponent shape.
  clean_exponent(t);
  if (mode == mode_percent32 || mode == mode_percent) {
    t.put('%');
  } else if (mode == mode_float32 || mode == mode_float64) {
    std::string_view s = t.view();
    if (s.find('.') == std::string_view::npos) {
      size_t e = s.find('e');
      if (e == std::string_view::npos) {
        t.put(".0");
      } else {
        Text r;
        r.put(t.buf, e);
        r.put(".0");
        r.put(t.buf + e, t.len - e);
        t = r;
      }
    }
  }
}

}  // namespace

size_t print(double value, int mode, bool pretty, char* out, size_t size) {
  Text t;
  print_text(value, mode, pretty, t);
  return copy_out(t, out, size);
}

void print(double value, int mode, bool pretty, std::string& out) {
  Text t;
  print_text(value, mode, pretty, t);
  out.append(t.buf, t.len);
}

double parse_prefix(const char* text, size_t length, int exponent_adjust, size_t* unread) {
  const char* p = text;
  const char* end = text + length;
  auto finish = [&](const char* stop, double v) {
    if (unread) *unread = static_cast<size_t>(end - stop);
    return v;
  };

  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    p++;
  }
  const char* digits_start = p;
  while (p < end && *p == '0') p++;
  // Leading zeros are not significant but still count as digits, so "0" is a valid number.
  bool any_digit = p > digits_start;
  const char* int_start = p;  // first significant integer digit
  while (p < end && is_digit(*p)) p++;
  const char* int_end = p;
  any_digit = any_digit || int_end > int_start;
  const char* frac_start = p;
  const char* frac_end = p;
  if (p < end && *p == '.') {
    // "1.#INF", "-1.#INF", "1.#NaN": the letter after "#" decides.
    if (int_end - int_start == 1 && p + 2 < end && p[1] == '#') {
      char c = p[2];
      if (c == 'I' || c == 'i') return finish(end, negative ? -HUGE_VAL : HUGE_VAL);
      if (c == 'N' || c == 'n') return finish(end, std::numeric_limits<double>::quiet_NaN());
    }
    frac_start = ++p;
    while (p < end && is_digit(*p)) p++;
    frac_end = p;
    any_digit = any_digit || frac_end > frac_start;
  }
  // Nothing is consumed, not even a sign, so *unread is the whole length.
  if (!any_digit) return finish(text, 0.0);

  // Exponent: only taken when at least one digit follows "e" and its sign.
  int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    // Looks ahead with q and moves p only once a digit is found: "1e+" reads as 1 with two
    // characters unread.
    const char* q = p + 1;
    bool exp_negative = false;
    if (q < end && (*q == '+' || *q == '-')) {
      exp_negative = *q == '-';
      q++;
    }
    if (q < end && is_digit(*q)) {
      while (q < end && is_digit(*q)) {
        // Testing before multiplying keeps the value below 1e9; further digits are still consumed.
        if (exponent < exponent_limit) exponent = exponent * 10 + (*q - '0');
        q++;
      }
      if (exp_negative) exponent = -exponent;
      p = q;
    }
  }
  const char* stop = p;
  exponent += exponent_adjust;

  // Significant digits d1 d2 ... and the power so that value = 0.d1d2... x 10^power.
  std::string sig;
  int64_t power = 0;
  size_t int_count = static_cast<size_t>(int_end - int_start);
  power = int_count < static_cast<size_t>(exponent_limit) ? static_cast<int64_t>(int_count)
                                                          : exponent_limit;
  sig.reserve(int_count + static_cast<size_t>(frac_end - frac_start));
  sig.append(int_start, int_count);
  const char* f = frac_start;
  // Zeros after the point lower the power only when no integer digit precedes them: "0.00123"
  // gives "123" and power -2, while the zero in "1.05" is significant.
  if (sig.empty()) {
    while (f < frac_end && *f == '0') {
      f++;
      if (power > -exponent_limit) power--;
    }
  }
  sig.append(f, static_cast<size_t>(frac_end - f));
  while (!sig.empty() && sig.back() == '0') sig.pop_back();
  if (sig.empty()) return finish(stop, negative ? -0.0 : 0.0);

  // With exponent_adjust -2, "12.5" has power 2 - 2 = 0 and reads as 0.125.
  power += exponent;
  // 0.d1... lies in [0.1, 1): far enough outside the range the answer is known.
  if (power > 310) return finish(stop, negative ? -HUGE_VAL : HUGE_VAL);
  // The two range tests also make the later cast of power to int lossless.
  if (power < -330) return finish(stop, negative ? -0.0 : 0.0);

  sig.insert(0, "0.");
  sig.push_back('e');
  char exp_text[16];
  auto er = std::to_chars(exp_text, exp_text + sizeof exp_text, static_cast<int>(power));
  sig.append(exp_text, static_cast<size_t>(er.ptr - exp_text));
  double v = 0.0;
  auto r = std::from_chars(sig.data(), sig.data() + sig.size(), v);
  // std::from_chars leaves v unchanged when out of range, so the sign of power tells overflow from
  // underflow: "1e309" has power 310 and becomes infinity.
  if (r.ec == std::errc::result_out_of_range) v = power > 0 ? HUGE_VAL : 0.0;
  return finish(stop, negative ? -v : v);
}

double parse(const char* text, size_t length, bool* error, int exponent_adjust) {
  size_t unread = 0;
  double v = parse_prefix(text, length, exponent_adjust, &unread);
  // Empty text needs its own test because its unread count is 0. On error the value read so far is
  // still returned: "12abc" gives 12.
  if (error) *error = length == 0 || unread != 0;
  return v;
}

}  // namespace vyn::float_text
