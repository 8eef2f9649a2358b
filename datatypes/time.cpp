#include "datatypes/time.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"

namespace vyn::time {

Cell* make_at(double seconds, Cell* c) {
  c->set_type(T_TIME);
  c->w1 = 0;
  c->set_f(seconds);
  return c;
}

Cell* push(double seconds) {
  Cell* c = stack::push_cell();
  c->header = T_TIME;
  return make_at(seconds, c);
}

Cell* make_in(Cell* block, double seconds) {
  return make_at(seconds, memory::alloc_tail_cell(block->node()));
}

namespace {

// A double that may lie beyond the 32-bit range turned into an int32
// without undefined behaviour (saturated; NaN gives 0).
int32_t to_int32(double d) {
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// The seconds within the minute in the time mode of the float printer,
// written out without an exponent: an exponent would not read back as a
// time literal.
void seconds_text(double r, std::string& out) {
  std::string t;
  float_text::print(r, float_text::mode_time, t);
  if (t.find('e') != std::string::npos || t.find('E') != std::string::npos) {
    // Six significant digits in fixed notation, trailing zeros removed.
    int exponent = static_cast<int>(std::floor(std::log10(r)));
    int decimals = 5 - exponent;
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, r);
    t = buf;
    if (t.find('.') != std::string::npos) {
      while (!t.empty() && t.back() == '0') t.pop_back();
      if (!t.empty() && t.back() == '.') t.pop_back();
    }
  }
  if (t.size() == 1 || (t.size() > 1 && t[1] == '.')) out += '0';
  out += t;
}

}  // namespace

int32_t get_hours(double seconds) { return to_int32(std::trunc(seconds / 3600.0)); }

int32_t get_minutes(double seconds) {
  return to_int32(std::floor(std::fmod(std::fabs(seconds), 3600.0) / 60.0));
}

int32_t form_time(double s, Cell* buffer, int32_t part) {
  std::string text;
  if (!std::isfinite(s)) {
    float_text::print(s, float_text::mode_float64, false, text);
  } else {
    if (s < 0) {
      text += '-';
      s = -s;
    }
    char buf[400];
    // Hours may exceed 32 bits: print the whole number from the float.
    std::snprintf(buf, sizeof buf, "%.0f", std::floor(s / 3600.0));
    text += buf;
    int minutes = static_cast<int>(std::floor(std::fmod(s, 3600.0) / 60.0));
    std::snprintf(buf, sizeof buf, ":%02d:", minutes);
    text += buf;
    double r = std::fmod(s, 60.0);
    if (r < 0.000001)
      text += "00";
    else
      seconds_text(r, text);
  }
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()));
  return part - static_cast<int32_t>(text.size());
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return form_time(get(value), buffer, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form_time(get(value), buffer, part);
}

void init() {
  ActionSlots s;
  for (Action a : {A_RANDOM, A_COMPARE, A_ABSOLUTE, A_NEGATE, A_REMAINDER}) s.inherit(a);
  s.set(A_FORM, static_cast<FormFn>(form)).set(A_MOLD, static_cast<MoldFn>(mold));
  datatype::register_type(T_TIME, T_FLOAT, "time!", s);
}

}  // namespace vyn::time
