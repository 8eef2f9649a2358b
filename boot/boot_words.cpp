#include "boot/boot_words.h"

#include <initializer_list>

#include "runtime/context.h"
#include "runtime/registry.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "runtime/collector.h"

namespace vyn::boot {

namespace {

void set_global(const char* name, const Cell& value) {
  Root v(value);
  context::set_global(symbol::make(name), v);
}

// Members that are registered datatypes; a typeset never names an id that
// has no datatype behind it.
Cell typeset_of(std::initializer_list<uint8_t> ids) {
  Cell ts;
  typeset::make_empty(&ts);
  for (uint8_t id : ids)
    if (id <= datatype::top_id && datatype::entries[id].name) typeset::set(&ts, id);
  return ts;
}

Cell union_of(std::initializer_list<Cell> sets) {
  Cell ts;
  typeset::make_empty(&ts);
  for (const Cell& s : sets) {
    ts.w1 |= s.w1;
    ts.w2 |= s.w2;
    ts.w3 |= s.w3;
  }
  return ts;
}

}  // namespace

void define_constants() {
  Cell c;
  set_global("none", *make_none(&c));
  set_global("true", *make_logic(&c, true));
  set_global("false", *make_logic(&c, false));
  set_global("on", *make_logic(&c, true));
  set_global("yes", *make_logic(&c, true));
  set_global("off", *make_logic(&c, false));
  set_global("no", *make_logic(&c, false));
}

void define_typesets() {
  Cell internal = typeset_of({T_UNSET});
  Cell external = typeset_of({T_EVENT});
  Cell number = typeset_of({T_INTEGER, T_FLOAT, T_PERCENT});
  Cell planar = typeset_of({T_PAIR, T_POINT2D});
  Cell any_point = typeset_of({T_POINT2D, T_POINT3D});
  Cell scalar = union_of({number, any_point, typeset_of({T_MONEY, T_CHAR, T_PAIR, T_TUPLE, T_TIME, T_DATE})});
  Cell any_word = typeset_of({T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD});
  Cell all_word = union_of({any_word, typeset_of({T_REFINEMENT, T_ISSUE})});
  Cell any_list = typeset_of({T_BLOCK, T_PAREN, T_HASH});
  Cell any_path = typeset_of({T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
  Cell any_block = union_of({any_path, any_list});
  Cell any_function = typeset_of({T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_ROUTINE});
  Cell any_object = typeset_of({T_OBJECT, T_ERROR, T_PORT});
  Cell any_string = typeset_of({T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF});
  Cell series = union_of({typeset_of({T_BINARY, T_IMAGE, T_VECTOR}), any_block, any_string});
  Cell immediate = union_of(
      {scalar, all_word, typeset_of({T_NONE, T_LOGIC, T_DATATYPE, T_TYPESET, T_HANDLE, T_DATE})});
  Cell deflt = union_of({series, immediate, any_object, external, any_function, typeset_of({T_MAP, T_BITSET})});
  Cell any_type = union_of({deflt, internal});

  set_global("internal!", internal);
  set_global("external!", external);
  set_global("number!", number);
  set_global("planar!", planar);
  set_global("any-point!", any_point);
  set_global("scalar!", scalar);
  set_global("any-word!", any_word);
  set_global("all-word!", all_word);
  set_global("any-list!", any_list);
  set_global("any-path!", any_path);
  set_global("any-block!", any_block);
  set_global("any-function!", any_function);
  set_global("any-object!", any_object);
  set_global("any-string!", any_string);
  set_global("series!", series);
  set_global("immediate!", immediate);
  set_global("default!", deflt);
  set_global("any-type!", any_type);
}

}  // namespace vyn::boot
