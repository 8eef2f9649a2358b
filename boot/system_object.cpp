// The fields of `system` that only the executable knows, filled right after
// library/system.vyn has built the object: the version, the build data, the
// object of the global context, the error catalogue (made from
// runtime/error_catalog.def, the one table of the catalogue), the current
// directory, the command line, the collector's counters, the float
// printer's switch, and the links through which money! reads its currency
// list and error! its prototype.
//
// Most values are written as Vyn source and evaluated, so they go through
// the same assignments (and change handlers) as any script's.
#include "boot/system_object.h"

#include <time.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "boot/driver.h"
#include "build_info.h"
#include "datatypes/block.h"
#include "datatypes/error.h"
#include "datatypes/file.h"
#include "datatypes/function.h"
#include "datatypes/money.h"
#include "datatypes/string.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"
#include "runtime/system_fields.h"
#include "runtime/unicode.h"

namespace vyn::boot {

namespace {

// Evaluates start-up code given as Vyn source in the global context.
// `value`, when given, takes the place of the code's first `none`.
void run(const std::string& text, const Cell* value = nullptr) {
  Cell* saved = stack::top;
  Root code;
  lexer::transcode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), code);
  if (value) {
    Cell* c = block::rs_head(code);
    Cell* end = c + block::rs_length(code);
    for (; c < end; c++)
      if (c->is(T_WORD) && symbol::text(c->w2) == "none") {
        *c = *value;
        break;
      }
  }
  interpreter::eval_block(code, false);
  stack::top = saved;
}

// A Vyn string literal of the text.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '^') out += '^';
    if (ch == '\n') {
      out += "^/";
      continue;
    }
    out += ch;
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------
// The error catalogue

enum TemplateKind { K_STR, K_BLOCK, K_WORD };

struct CatalogEntry {
  int category;
  const char* id;
  TemplateKind kind;
  const char* text;
};

constexpr CatalogEntry k_catalog[] = {
#define VYN_ERROR(code, cat, ident, text, kind, tmpl) {err::cat_##cat, text, K_##kind, tmpl},
#include "runtime/error_catalog.def"
#undef VYN_ERROR
};

struct CategoryText {
  const char* word;
  const char* title;
};

constexpr CategoryText k_category_text[] = {
#define VYN_ERROR_CATEGORY(index, word, title) {word, title},
#include "runtime/error_categories.def"
#undef VYN_ERROR_CATEGORY
};

// A template of the table as Vyn source: a string, a block of strings and
// argument words (":arg1" a get-word, "arg1" a word), or the lit-word of
// the field whose value is the whole message.
std::string template_source(const CatalogEntry& e) {
  if (e.kind == K_STR) return quoted(e.text);
  if (e.kind == K_WORD) return std::string("'") + e.text;
  std::string out = "[";
  std::string_view rest(e.text);
  for (bool first = true;; first = false) {
    size_t nl = rest.find('\n');
    std::string_view piece = rest.substr(0, nl);
    if (!first) out += ' ';
    std::string_view name = piece.substr(!piece.empty() && piece[0] == ':' ? 1 : 0);
    bool arg = name.size() == 4 && name.substr(0, 3) == "arg" && name[3] >= '1' && name[3] <= '3';
    out += arg ? std::string(piece) : quoted(piece);
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  return out + "]";
}

std::string catalog_source() {
  std::string out = "system/catalog/errors: make object! [\n";
  for (int c = 0; c < err::category_count; c++) {
    out += k_category_text[c].word;
    out += ": make object! [code: " + std::to_string(c * 100) + " type: " + quoted(k_category_text[c].title);
    for (const CatalogEntry& e : k_catalog) {
      if (e.category != c) continue;
      out += "\n    ";
      out += e.id;
      out += ": ";
      out += template_source(e);
    }
    out += "]\n";
  }
  return out + "]";
}

// ---------------------------------------------------------------------------
// Version, build data, command line

// A date literal of a broken-down time with its zone offset in minutes.
std::string date_source(const tm& t, int32_t zone_minutes) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  int32_t z = zone_minutes < 0 ? -zone_minutes : zone_minutes;
  std::snprintf(text, sizeof text, "%d-%s-%d/%d:%02d:%02d%c%d:%02d", t.tm_mday, months[t.tm_mon],
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, zone_minutes < 0 ? '-' : '+', z / 60, z % 60);
  return text;
}

std::string build_source() {
  tm built{};
  if (std::sscanf(VYN_BUILD_DATE, "%d-%d-%dT%d:%d:%d", &built.tm_year, &built.tm_mon, &built.tm_mday,
                  &built.tm_hour, &built.tm_min, &built.tm_sec) == 6) {
    built.tm_year -= 1900;
    built.tm_mon -= 1;
  }
  // The commit's date in the local zone, as the machine running the build
  // sees it now.
  time_t commit = static_cast<time_t>(VYN_GIT_DATE);
  tm local{};
  localtime_r(&commit, &local);
  std::string out = "system/version: " + quoted(driver::VERSION) + "\n";
  out += "system/build/date: " + date_source(built, 0) + "\n";
  out += "system/build/git/branch: " + quoted(VYN_GIT_BRANCH) + "\n";
  // Issues made from text: an issue literal would add its spelling to the
  // global context's words.
  out += "system/build/git/tag: to issue! " + quoted("v" + std::string(driver::VERSION)) + "\n";
  out += "system/build/git/ahead: " + std::to_string(VYN_GIT_COUNT) + "\n";
  out += "system/build/git/date: " + date_source(local, static_cast<int32_t>(local.tm_gmtoff / 60)) + "\n";
  std::string commit_id = VYN_GIT_COMMIT;
  out += "system/build/git/commit: " + (commit_id.empty() ? std::string("none") : "to issue! " + quoted(commit_id)) + "\n";
  out += "system/build/git/message: " + quoted(VYN_GIT_MESSAGE) + "\n";
  return out;
}

// The process's command line as one text: the arguments joined by spaces,
// each one holding a space, a quote or nothing at all put in double quotes
// (inner quotes doubled back with a backslash), the way a shell would need
// it typed.
std::string command_line() {
  std::string out;
  for (int i = 0; i < system.argc; i++) {
    std::string_view a(system.argv[i]);
    if (i) out += ' ';
    bool plain = !a.empty() && a.find_first_of(" \t\"") == std::string_view::npos;
    if (plain) {
      out += a;
      continue;
    }
    out += '"';
    for (char ch : a) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Routines of the system tree

Cell gc_active(Cell*) {
  Cell r;
  return *make_logic(&r, collector::active);
}

Cell gc_series_cycles(Cell*) {
  Cell r;
  return *make_integer(&r, static_cast<int32_t>(collector::stats.cycles));
}

Cell gc_nodes_cycles(Cell*) {
  Cell r;
  return *make_integer(&r, static_cast<int32_t>(collector::stats.nodes_cycles));
}

uint32_t g_pretty_sym = 0;

// The float printer's switch behind system/options/float/on-change*: only
// pretty? changes how floats print; full? has no printer flag of its own.
Cell float_flag(Cell* args) {
  if (is_any_word(args[0].type()) && symbol::resolve(args[0].w2) == symbol::resolve(g_pretty_sym))
    float_text::pretty_print = args[1].type() == T_LOGIC && args[1].w1 != 0;
  Cell r;
  return *make_unset(&r);
}

// A field of `system` by its path of names, or null.
const Cell* system_field(std::initializer_list<const char*> names) {
  const Cell* v = context::global_slot(symbol::make("system"));
  for (const char* n : names) v = system_fields::object_field(v, symbol::make(n));
  return v;
}

// Puts the float-flag routine in place of the word that names it in the
// handler's body, so the handler needs no global word of its own.
void install_float_flag() {
  g_pretty_sym = symbol::make("pretty?");
  Root routine(natives::make_routine("word [any-type!] new [any-type!]", float_flag, -1, true));
  uint32_t name = symbol::resolve(symbol::make("float-flag"));
  const Cell* handler = system_field({"options", "float", "on-change*"});
  if (!handler || !handler->is(T_FUNCTION)) return;
  Cell* body = memory::cells(handler->w3) + function::X_BODY;
  if (!body->is(T_BLOCK)) return;
  Cell* c = block::rs_head(body);
  Cell* end = c + block::rs_length(body);
  for (; c < end; c++)
    if (c->is(T_WORD) && symbol::resolve(c->w2) == name) *c = *routine;
}

// ---------------------------------------------------------------------------

void complete_system() {
  const Cell* sys = system_field({});
  if (!sys || !sys->is(T_OBJECT)) return;
  run(build_source());

  // system/words: the global context seen as an object, which is also the
  // context's owner, so paths through it reach the global words' values.
  Cell words{T_OBJECT, context::global, 0xFFFFFFFFu, 0};
  context::cell_of(context::global)[1] = words;
  run("system/words: none", &words);

  run(catalog_source());

  // The current directory as a file! ending with "/".
  {
    Cell* saved = stack::top;
    Root dir(*file::get_current_dir());
    Root f;
    std::string text;
    unicode::to_utf8(dir, text);
    file::load(text.data(), static_cast<int32_t>(text.size()), f);
    stack::top = saved;
    run("system/options/path: none", f);
  }
  {
    std::string line = command_line();
    Root s;
    file::load_os_text(line.data(), line.size(), s);
    run("system/script/args: none", s);
  }

  natives::set_routine_field("system/state/GC/active?:", "return: [logic!]", gc_active, T_LOGIC);
  natives::set_routine_field("system/state/GC/series-cycles:", "return: [integer!]", gc_series_cycles,
                             T_INTEGER);
  natives::set_routine_field("system/state/GC/nodes-cycles:", "return: [integer!]", gc_nodes_cycles,
                             T_INTEGER);
  install_float_flag();

  // money! positions its currencies in the list the object holds.
  if (const Cell* list = system_field({"locale", "currencies", "list"}); list && list->is(T_BLOCK))
    money::set_currency_list(list->node());

  // New errors copy system/standard/error.
  if (const Cell* proto = system_field({"standard", "error"}); proto && proto->is(T_OBJECT))
    error::set_prototype(proto->w1);
}

}  // namespace

void define_system_object() { natives::after_library("system", complete_system); }

}  // namespace vyn::boot
