#include "boot/predicates.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "datatypes/function.h"
#include "datatypes/typeset.h"
#include "engine/natives.h"

namespace vyn::boot {

namespace {

// Predicates are the library's most called words: each is a routine with the
// cell interface, so a call skips the argument type walk and answers its
// logic! cell as is.
template <uint8_t Id>
Cell is_type(Cell* args) {
  Cell r;
  return *make_logic(&r, args[0].type() == Id);
}

struct TypesetPredicate {
  const char* word;     // predicate
  const char* typeset;  // global word it reads at each call
};

constexpr TypesetPredicate typeset_predicates[] = {
    {"any-list?", "any-list!"},         {"any-block?", "any-block!"},
    {"any-function?", "any-function!"}, {"any-object?", "any-object!"},
    {"any-path?", "any-path!"},         {"any-string?", "any-string!"},
    {"any-word?", "any-word!"},         {"series?", "series!"},
    {"number?", "number!"},             {"immediate?", "immediate!"},
    {"scalar?", "scalar!"},             {"all-word?", "all-word!"},
    {"any-point?", "any-point!"},       {"planar?", "planar!"},
};
constexpr size_t TYPESET_PREDICATES = sizeof(typeset_predicates) / sizeof(typeset_predicates[0]);
// Slot of each typeset word in the global context: an index stays valid
// while the context grows, and reading through it spares a symbol lookup
// per call.
int32_t g_typeset_slots[TYPESET_PREDICATES];

// The typeset word is read at each call, so rebinding it changes the
// predicate; a word that holds no typeset answers false.
template <size_t I>
Cell in_typeset(Cell* args) {
  Cell word{T_WORD, context::global, 0, static_cast<uint32_t>(g_typeset_slots[I])};
  const Cell* ts = context::get_checked(&word, context::global);
  Cell r;
  return *make_logic(&r, ts->type() == T_TYPESET && typeset::has(ts, args[0].type()));
}

struct TypePredicate {
  const char* word;
  routine::Body body;
  uint8_t type;  // the one datatype it answers true for
};

constexpr TypePredicate type_predicates[] = {
    {"bitset?", is_type<T_BITSET>, T_BITSET},       {"binary?", is_type<T_BINARY>, T_BINARY},
    {"block?", is_type<T_BLOCK>, T_BLOCK},         {"char?", is_type<T_CHAR>, T_CHAR},
    {"email?", is_type<T_EMAIL>, T_EMAIL},         {"file?", is_type<T_FILE>, T_FILE},
    {"float?", is_type<T_FLOAT>, T_FLOAT},         {"get-path?", is_type<T_GET_PATH>, T_GET_PATH},
    {"get-word?", is_type<T_GET_WORD>, T_GET_WORD},   {"hash?", is_type<T_HASH>, T_HASH},
    {"integer?", is_type<T_INTEGER>, T_INTEGER},     {"issue?", is_type<T_ISSUE>, T_ISSUE},
    {"lit-path?", is_type<T_LIT_PATH>, T_LIT_PATH},   {"lit-word?", is_type<T_LIT_WORD>, T_LIT_WORD},
    {"logic?", is_type<T_LOGIC>, T_LOGIC},         {"map?", is_type<T_MAP>, T_MAP},
    {"none?", is_type<T_NONE>, T_NONE},           {"pair?", is_type<T_PAIR>, T_PAIR},
    {"paren?", is_type<T_PAREN>, T_PAREN},         {"path?", is_type<T_PATH>, T_PATH},
    {"percent?", is_type<T_PERCENT>, T_PERCENT},     {"refinement?", is_type<T_REFINEMENT>, T_REFINEMENT},
    {"set-path?", is_type<T_SET_PATH>, T_SET_PATH},   {"set-word?", is_type<T_SET_WORD>, T_SET_WORD},
    {"string?", is_type<T_STRING>, T_STRING},       {"tag?", is_type<T_TAG>, T_TAG},
    {"time?", is_type<T_TIME>, T_TIME},           {"typeset?", is_type<T_TYPESET>, T_TYPESET},
    {"tuple?", is_type<T_TUPLE>, T_TUPLE},         {"unset?", is_type<T_UNSET>, T_UNSET},
    {"url?", is_type<T_URL>, T_URL},             {"word?", is_type<T_WORD>, T_WORD},
    {"image?", is_type<T_IMAGE>, T_IMAGE},         {"date?", is_type<T_DATE>, T_DATE},
    {"money?", is_type<T_MONEY>, T_MONEY},         {"ref?", is_type<T_REF>, T_REF},
    {"point2D?", is_type<T_POINT2D>, T_POINT2D},     {"point3D?", is_type<T_POINT3D>, T_POINT3D},
    {"handle?", is_type<T_HANDLE>, T_HANDLE},       {"error?", is_type<T_ERROR>, T_ERROR},
    {"action?", is_type<T_ACTION>, T_ACTION},       {"native?", is_type<T_NATIVE>, T_NATIVE},
    {"datatype?", is_type<T_DATATYPE>, T_DATATYPE},   {"function?", is_type<T_FUNCTION>, T_FUNCTION},
    {"object?", is_type<T_OBJECT>, T_OBJECT},       {"op?", is_type<T_OP>, T_OP},
    {"routine?", is_type<T_ROUTINE>, T_ROUTINE},     {"vector?", is_type<T_VECTOR>, T_VECTOR},
};

template <size_t... I>
constexpr auto typeset_bodies(std::index_sequence<I...>) {
  return std::array<routine::Body, sizeof...(I)>{in_typeset<I>...};
}

void bind(const char* word, const std::string& spec, routine::Body body) {
  natives::bind_routine(word, spec, body, T_LOGIC, true);
}

}  // namespace

void define_predicates() {
  const std::string args = " value [any-type!] return: [logic!]";
  const std::string exact = "\"Returns true if the value is this type\"" + args;
  for (const TypePredicate& p : type_predicates) {
    bind(p.word, exact, p.body);
    // The evaluator answers it in place where its argument is a plain value.
    routine::set_type_test(routine::register_body(p.body), p.type);
  }

  constexpr auto bodies = typeset_bodies(std::make_index_sequence<TYPESET_PREDICATES>{});
  for (size_t i = 0; i < TYPESET_PREDICATES; i++) {
    const TypesetPredicate& p = typeset_predicates[i];
    Root w;
    context::add_global_word(symbol::make(p.typeset), w);
    g_typeset_slots[i] = static_cast<int32_t>(w->w3);
    std::string name(p.typeset, std::strlen(p.typeset) - 1);
    bind(p.word, "\"Returns true if the value is any type of " + name + "\"" + args, bodies[i]);
    // Answered in place too, reading the word as the body does.
    routine::set_typeset_test(routine::register_body(bodies[i]), g_typeset_slots[i]);
  }
}

}  // namespace vyn::boot
