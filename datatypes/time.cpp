#include "datatypes/time.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "datatypes/date.h"
#include "datatypes/eval_hooks.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "runtime/collector.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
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

constexpr double SECONDS_PER_HOUR = 3600.0;
constexpr double SECONDS_PER_MINUTE = 60.0;
// Seconds rounded to whole ones by even? and odd? (a time read from text
// may fall a hair short of the second it names).
constexpr double WHOLE_SECOND_SLACK = 0.000001;

enum Field : int32_t { F_NONE = 0, F_HOUR = 1, F_MINUTE = 2, F_SECOND = 3 };


[[noreturn]] void fire_not_related(const Cell& word, uint8_t type) {
  Root w(word), dt;
  make_datatype(dt, type);
  fire(err::script_not_related, w, dt);
}

// The field a word names (hour, minute, second), or F_NONE.
int32_t field_of_word(const Cell* word) {
  uint32_t s = symbol::resolve(word->w2);
  if (s == symbol::resolve(sym::hour)) return F_HOUR;
  if (s == symbol::resolve(sym::minute)) return F_MINUTE;
  if (s == symbol::resolve(sym::second)) return F_SECOND;
  return F_NONE;
}

// [hours minutes seconds]: integers, the seconds may be a float; only the
// hours may be negative, which makes the whole time negative.
double from_block(const Cell* block) {
  SeriesBuffer* b = memory::buffer(block->node());
  int32_t len = static_cast<int32_t>(b->length());
  int32_t head = block->head() < 0 ? 0 : block->head();
  if (head > len) head = len;
  if (len - head > 3) fire_bad_to_arg(T_TIME, block);
  double magnitude = 0.0;
  bool negative = false;
  const double scale[3] = {SECONDS_PER_HOUR, SECONDS_PER_MINUTE, 1.0};
  for (int32_t k = 0; k < len - head; k++) {
    const Cell* v = b->cells() + head + k;
    double d;
    if (v->is(T_INTEGER)) d = v->i2();
    else if (k == 2 && v->is(T_FLOAT)) d = v->f();
    else fire_bad_to_arg(T_TIME, block);
    if (d < 0) {
      if (k > 0) fire_bad_to_arg(T_TIME, block);
      negative = true;
      d = -d;
    }
    magnitude += d * scale[k];
  }
  return negative ? -magnitude : magnitude;
}

// Text loaded as one value, which must be a time.
double from_text(const Cell* given) {
  if (!eval_hooks::load_from_string) fire(err::internal_not_done);
  Root text(*given), loaded;
  text->set_type(T_STRING);  // the whole string family shares one storage
  eval_hooks::load_from_string(text, loaded);
  if (!loaded->is(T_BLOCK) || memory::buffer(loaded->node())->length() != 1) fire_bad_to_arg(T_TIME, given);
  const Cell* v = memory::cells(loaded->node());
  if (!v->is(T_TIME)) fire_bad_to_arg(T_TIME, given);
  return v->f();
}

// A field replaced: the others are kept. A negative time has its magnitude
// changed and keeps its sign, the new field taken as a magnitude too; so
// reading the field back gives what was set (hour and second carrying the
// time's sign, as they always read). The same formulas on a negative value
// would mix truncated hours with fields of the magnitude.
double with_field(double t, int32_t field, double v) {
  bool negative = t < 0;
  double m = negative ? -t : t;
  if (negative) v = std::fabs(v);
  switch (field) {
    case F_HOUR: m -= (std::floor(m / SECONDS_PER_HOUR) - v) * SECONDS_PER_HOUR; break;
    case F_MINUTE:
      m -= (std::floor(std::fmod(m, SECONDS_PER_HOUR) / SECONDS_PER_MINUTE) - v) * SECONDS_PER_MINUTE;
      break;
    default: m -= std::fmod(m, SECONDS_PER_MINUTE) - v; break;
  }
  return negative ? -m : m;
}

// The whole seconds within the minute, for even? and odd?.
int64_t whole_seconds(double t) {
  if (!std::isfinite(t)) return 0;
  double s = t < 0 ? t - WHOLE_SECOND_SLACK : t + WHOLE_SECOND_SLACK;
  return static_cast<int64_t>(std::trunc(std::fmod(s, SECONDS_PER_MINUTE)));
}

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

Cell* push_field(const Cell* value, int32_t field) {
  double t = get(value);
  switch (field) {
    case F_HOUR: {
      double h = std::trunc(t / SECONDS_PER_HOUR);
      if (integer::float_out_of_range_q(h)) {
        Root dt;
        make_datatype(dt, T_INTEGER);
        fire(err::script_type_limit, dt);
      }
      return integer::push(static_cast<int32_t>(h));
    }
    case F_MINUTE: return integer::push(get_minutes(t));
    default: return float_::push(std::fmod(t, SECONDS_PER_MINUTE));
  }
}

// ---------------------------------------------------------------- actions

Cell* make(Cell* proto, Cell* given, int32_t) {
  double s;
  switch (given->type()) {
    case T_TIME: case T_FLOAT: case T_PERCENT: s = given->f(); break;
    case T_INTEGER: s = given->i2(); break;
    case T_BLOCK: case T_PAREN: case T_HASH: s = from_block(given); break;
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: s = from_text(given); break;
    default: fire_bad_to_arg(T_TIME, given);
  }
  *proto = Cell{T_TIME, 0, 0, 0};
  proto->set_f(s);
  return proto;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return form_time(get(value), buffer, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form_time(get(value), buffer, part);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool,
                bool) {
  int32_t field = F_NONE;
  if (element->is(T_INTEGER) && element->i2() >= F_HOUR && element->i2() <= F_SECOND) field = element->i2();
  else if (is_any_word(element->type())) field = field_of_word(element);
  if (field == F_NONE) {
    Root p, e(*element);
    if (path) p.cell = *path; else make_none(p);
    fire(err::script_invalid_path, p, e);
  }
  if (!value) return push_field(parent, field);
  double v;
  if (value->is(T_INTEGER)) v = value->i2();
  else if (field == F_SECOND && value->is(T_FLOAT)) v = value->f();
  else fire(err::script_invalid_arg, value);
  // The parent is the path's own cell: the path evaluator stores the
  // changed time back where it came from.
  parent->set_f(with_field(get(parent), field, v));
  return value;
}

void add() {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  if (right->is(T_DATE)) {
    // Dates do the adding: the operands change places.
    double seconds = get(left);
    *left = *right;
    make_at(seconds, right);
    date::do_math(integer::OP_ADD);
    return;
  }
  float_::do_math(integer::OP_ADD);
}

void subtract() {
  if (stack::arguments[1].is(T_DATE)) fire_not_related(words::subtract, T_TIME);
  float_::do_math(integer::OP_SUBTRACT);
}

void multiply() {
  if (stack::arguments[1].is(T_TIME)) fire_not_related(words::multiply, T_TIME);
  float_::do_math(integer::OP_MULTIPLY);
}

void divide() {
  bool ratio = stack::arguments[1].is(T_TIME);
  float_::do_math(integer::OP_DIVIDE);
  if (ratio) stack::arguments->set_type(T_FLOAT);
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  Root float_scale;
  if (scale && scale->is(T_MONEY)) {
    Root call, dt;
    stack::get_call(call);
    make_datatype(dt, T_MONEY);
    fire(err::script_not_related, call, dt);
  }
  // An integer scale rounds in seconds as a float would: the result stays
  // a time of any size instead of passing through a 32-bit integer.
  if (scale && scale->is(T_INTEGER)) scale = make_float(float_scale, scale->i2());
  float_::round(value, scale, even, down, half_down, floor, ceiling, half_ceiling);
  value->set_type(T_TIME);
  return value;
}

bool even_q(Cell* value) { return (whole_seconds(get(value)) & 1) == 0; }
bool odd_q(Cell* value) { return (whole_seconds(get(value)) & 1) != 0; }

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  int32_t field = F_NONE;
  if (is_any_word(index_cell->type())) {
    field = field_of_word(index_cell);
    if (field == F_NONE) {
      Root w(*index_cell), t(*value);
      fire(err::script_cannot_use, w, t);
    }
  } else if (index_cell->is(T_INTEGER) && index >= F_HOUR && index <= F_SECOND) {
    field = index;
  } else {
    fire(err::script_out_of_range, index_cell);
  }
  return push_field(value, field);
}

void init() {
  ActionSlots s;
  for (Action a : {A_RANDOM, A_COMPARE, A_ABSOLUTE, A_NEGATE, A_REMAINDER}) s.inherit(a);
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_TO, static_cast<MakeFn>(make))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_ADD, static_cast<FrameFn>(add))
      .set(A_DIVIDE, static_cast<FrameFn>(divide))
      .set(A_MULTIPLY, static_cast<FrameFn>(multiply))
      .set(A_ROUND, static_cast<RoundFn>(round))
      .set(A_SUBTRACT, static_cast<FrameFn>(subtract))
      .set(A_EVEN_Q, static_cast<PredicateFn>(even_q))
      .set(A_ODD_Q, static_cast<PredicateFn>(odd_q))
      .set(A_PICK, static_cast<PickFn>(pick));
  datatype::register_type(T_TIME, T_FLOAT, "time!", s);
}

}  // namespace vyn::time
