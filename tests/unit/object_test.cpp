// object!: construction from specs and prototypes, class ids, copying,
// change handlers, the path step, reflection, mold and form, comparison,
// construct, and the field routines compiled code uses.
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"
#include "test_eval.h"

namespace vyn {
namespace {

// A word that already holds a typeset is left as it is, so the list given here counts only when
// the global is absent or holds some other type.
void define_typeset(const char* name, std::initializer_list<uint8_t> types) {
  Cell* slot = context::global_slot(symbol::make(name));
  if (slot && slot->type() == T_TYPESET) return;
  Cell ts;
  typeset::make_empty(&ts);
  for (uint8_t t : types) typeset::set(&ts, t);
  context::set_global(symbol::make(name), &ts);
}

// The words the boot environment would define, which the action specs and
// the code below name.
void prepare() {
  // run() calls this before each evaluation, so the flag keeps the work to the first call in the
  // process. Texts passed to run() can then count on these words whichever test comes first.
  static bool ready = false;
  if (ready) return;
  ready = true;
  Cell* slot = context::global_slot(symbol::make("any-type!"));
  if (!slot || slot->type() != T_TYPESET) {
    Cell any;
    typeset::make_any(&any);
    typeset::set(&any, T_UNSET);
    context::set_global(symbol::make("any-type!"), &any);
  }
  define_typeset("number!", {T_INTEGER, T_FLOAT, T_PERCENT});
  define_typeset("series!", {T_BLOCK, T_PAREN, T_STRING, T_FILE, T_URL, T_PATH, T_LIT_PATH, T_SET_PATH,
                             T_GET_PATH, T_VECTOR, T_HASH, T_BINARY, T_TAG, T_EMAIL, T_REF, T_IMAGE});
  define_typeset("any-string!", {T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF});
  define_typeset("scalar!", {T_CHAR, T_INTEGER, T_FLOAT, T_PAIR, T_PERCENT, T_TUPLE, T_TIME, T_DATE, T_MONEY,
                             T_POINT2D, T_POINT3D});
  define_typeset("any-word!", {T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD});
  define_typeset("any-path!", {T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
  define_typeset("any-block!", {T_BLOCK, T_PAREN, T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH, T_HASH});
  define_typeset("any-point!", {T_POINT2D, T_POINT3D});
  define_typeset("any-object!", {T_OBJECT, T_ERROR, T_PORT});
  define_typeset("any-function!", {T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_ROUTINE});
  Cell v;
  context::set_global(symbol::make("true"), make_logic(&v, true));
  context::set_global(symbol::make("false"), make_logic(&v, false));
  context::set_global(symbol::make("none"), make_none(&v));
}

using test::load;


// Evaluates the text; the value of its last expression goes into `out` (stable).
void run(const char* text, Cell* out) {
  prepare();
  // The evaluator leaves its result just below stack::top. It has to be copied to `out` before the
  // old top is put back, because the next push may overwrite that cell. The loaded code sits in a
  // Root so that a collection during evaluation cannot free it.
  Cell* saved = stack::top;
  Root code;
  load(text, code);
  interpreter::eval_block(code, false);
  *out = *(stack::top - 1);
  stack::top = saved;
}

// The one value the text holds.
void value_of(const char* text, Cell* out) {
  Root blk;
  // Nothing is evaluated here: "[x: 5]" gives a block that still holds the set-word and the
  // integer. The text must hold at least one value, since the cell at the block's head is read
  // without a check.
  load(text, blk);
  *out = memory::cells(blk->node())[blk->head()];
}

// Gives the code of the error that the text raises, for comparison with the err:: constants. A run
// without an error gives -1, as the path step test below relies on.
int error_of(const char* text) {
  return test::error_code_of([&] {
    Root r;
    run(text, r);
  });
}

std::string text_of(Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

std::string mold(const Cell* v, bool only = false, bool all = false, bool flat = false) {
  Cell* saved = stack::top;
  // The value is copied into a Root first, so it stays alive while molding allocates. The molded
  // string is turned into a std::string before the stack is put back, so the returned text no
  // longer depends on any cell.
  Root value(*v);
  std::string s = text_of(actions::mold_value(value, only, all, flat));
  stack::top = saved;
  return s;
}

std::string form(const Cell* v) {
  Cell* saved = stack::top;
  Root value(*v);
  std::string s = text_of(actions::form_value(value));
  stack::top = saved;
  return s;
}

// Flat is the default here, unlike in mold(), so expected texts fit on one line.
std::string eval_mold(const char* text, bool flat = true) {
  Root r;
  run(text, r);
  return mold(r, false, false, flat);
}

void word_of(const char* name, Cell* out) { word::make_at(symbol::make(name), out); }

// A field's value by name, into `out`.
void field(Cell* obj, const char* name, Cell* out) {
  // get_field answers none for a name the object lacks, so a misspelt field name shows up as
  // "none" in an expectation and not as an error.
  Root w;
  word_of(name, w);
  *out = *object::get_field(obj, w);
}

std::string field_mold(Cell* obj, const char* name) {
  Root v;
  field(obj, name, v);
  return mold(v, false, false, true);
}

std::string reflect_mold(Cell* obj, const char* what) {
  Cell* saved = stack::top;
  // The result is copied into a Root before the stack is put back, since the returned pointer may
  // lead to a stack cell. A reflector name that objects don't support raises an error, as "spec"
  // does in the reflection test.
  Root r(*actions::reflect(obj, static_cast<int32_t>(symbol::make(what))));
  stack::top = saved;
  return mold(r, false, false, true);
}

// The class id is kept in the object cell itself and not looked up in the context. An object
// pushed with id 42, for instance, reads back 42 here.
int32_t class_of(Cell* obj) { return static_cast<int32_t>(obj->w2); }

// Calls a function held in a field without arguments.
void call_field(Cell* obj, const char* name, Cell* out) {
  Root fn;
  field(obj, name, fn);
  // A failed ASSERT leaves only this helper: the calling test goes on with `out` untouched, so its
  // later expectations may fail as well.
  ASSERT_EQ(fn->type(), T_FUNCTION);
  interpreter::apply_values(fn, nullptr, 0, out);
}

// This goes through the put action, so a write made here marks the field as changed and calls the
// object's handler, just as `put` in source text would.
void put(Cell* obj, const char* name, Cell* value) {
  Root key;
  word_of(name, key);
  Cell* saved = stack::top;
  actions::put(obj, key, value, false);
  stack::top = saved;
}

// The global `log` block the handlers below append to, molded flat.
std::string log_text() {
  Root r;
  run("log", r);
  return mold(r, false, false, true);
}

// Each call of the handler appends three values: the word, the old value and the new one. Writing
// 2 to `a` while it holds 1 therefore adds `a 1 2` to the log. The text sets `log` anew, so
// entries from earlier tests don't count.
constexpr const char* kLogChanges =
    "log: copy [] o: make object! [a: 1 b: 2 "
    "on-change*: make function! [[w o n] [append log :w append log :o append log :n]]] ";

// ---------------------------------------------------------------------------

TEST(ObjectMold, LayoutOfMoldAndForm) {
  // `only` drops the `make object! [...]` wrapper together with its indentation, and `flat`
  // replaces the line breaks with spaces. An empty object stays on one line even without `flat`. A
  // word held as a value gets a quote mark, so that evaluating the text gives the word back and
  // doesn't look it up.
  struct Case {
    const char* code;
    bool only, flat;
    const char* text;
  } cases[] = {
      {"make object! [a: 1 b: \"x\"]", false, false, "make object! [\n    a: 1\n    b: \"x\"\n]"},
      {"make object! [a: 1 b: \"x\"]", false, true, "make object! [a: 1 b: \"x\"]"},
      {"make object! [a: 1 b: \"x\"]", true, false, "a: 1\nb: \"x\""},
      {"make object! []", false, false, "make object! []"},
      {"make object! [a: 'x]", false, true, "make object! [a: 'x]"},
      {"make object! [a: make object! [b: 2] c: make object! []]", false, false,
       "make object! [\n    a: make object! [\n        b: 2\n    ]\n    c: make object! []\n]"},
  };
  for (const auto& c : cases) {
    Root r;
    run(c.code, r);
    EXPECT_EQ(mold(r, c.only, false, c.flat), c.text) << c.code;
  }
  Root o;
  run("make object! [a: 1 b: \"x\"]", o);
  EXPECT_EQ(form(o), "a: 1\nb: \"x\"");  // field values are molded in form too
}

TEST(ObjectMold, HandlerFieldsShownOnlyWithAll) {
  Root p;
  run("make object! [a: 1 on-change*: make function! [[w o n] []]]", p);
  EXPECT_EQ(mold(p, false, false, true), "make object! [a: 1]");
  EXPECT_EQ(form(p), "a: 1");  // no separator after a hidden last field
  // With `all` the handler field is written out again. Only its name is searched for, so the test
  // doesn't depend on how a function value is molded.
  std::string all = mold(p, false, true, true);
  EXPECT_NE(all.find("on-change*: "), std::string::npos) << all;
}

TEST(ObjectMold, ObjectsContainingThemselves) {
  Root o;
  run("make object! [a: 1 s: none]", o);
  put(o, "s", o);
  // The outer level prints its fields in full. When the walk meets the same object again inside
  // `s`, it writes `[...]` for the body and goes no deeper, which is what ends the recursion.
  EXPECT_EQ(mold(o, false, false, true), "make object! [a: 1 s: make object! [...]]");
  EXPECT_EQ(form(o), "a: 1\ns: make object! [...]");
}

// ---------------------------------------------------------------------------

TEST(ObjectMake, SpecIsEvaluatedInTheNewObject) {
  Root o;
  run("make object! [a: 1 b: add a 1 me: self]", o);
  // `a` inside the spec is the new object's own field, already set to 1 by the time `b` is worked
  // out, so `add a 1` gives 2. The order of the set-words in a spec therefore matters.
  EXPECT_EQ(field_mold(o, "b"), "2");
  Root me;
  field(o, "me", me);
  EXPECT_EQ(actions::compare_values(me, o, C_SAME), 0);
  // The caller's spec block is bound to the new object.
  Root spec, o2;
  // The action is called directly here, because the test needs to look at the very block that was
  // passed in once make is done.
  value_of("[x: 5]", spec);
  Cell* saved = stack::top;
  Root dt;
  make_datatype(dt, T_OBJECT);
  *o2 = *actions::make(dt, spec);
  stack::top = saved;
  // The block's first cell is the set-word `x:`, and w1 of a word cell is the context it is bound
  // to.
  EXPECT_EQ(memory::cells(spec->node())[0].w1, o2->w1);
  // No changed mark survives make; the new-line marks of the values are gone.
  EXPECT_EQ(reflect_mold(o, "changed"), "[]");
  Root nl;
  // The line break before [1] in the text is deliberate: it is there to put a new-line mark on the
  // value that field `a` receives.
  run("make object! [a:\n[1]]", nl);
  EXPECT_EQ(object::get_values(nl)[0].header & HDR_NEW_LINE, 0u);
}

TEST(ObjectMake, RefusedSpecsAndErrorsInTheSpec) {
  EXPECT_EQ(error_of("make object! 1"), err::syntax_malconstruct);
  EXPECT_EQ(error_of("make object! \"a: 1\""), err::syntax_malconstruct);
  // An error raised while the spec runs must come through unchanged, so its code is compared with
  // that of the same expression evaluated on its own.
  EXPECT_EQ(error_of("make object! [a: 1 add 1 \"x\"]"), error_of("add 1 \"x\""));
  // A handler field given a value that is no function is refused at make time with this code.
  // Replacing an existing handler through put fails with script_invalid_obj_evt instead, as a
  // later test shows.
  EXPECT_EQ(error_of("make object! [on-change*: 1]"), err::script_bad_field_set);
}

TEST(ObjectMake, PrototypesAndClassIds) {
  Root p, q, r, s, t, u;
  // The text also sets the global word `p`, which the following texts use as their prototype. The
  // same object is kept in the Root `p`, so both names lead to one context.
  run("p: make object! [a: [1] f: make function! [[] [a]]]", p);
  run("make p []", q);
  run("make p [b: 1]", r);
  run("make p make object! [a: 2]", s);
  run("make object! p", t);
  run("make p [a: 2]", u);
  EXPECT_GT(class_of(p), object::FIRST_CLASS_ID_BASE);
  EXPECT_EQ(class_of(q), class_of(p));
  EXPECT_EQ(class_of(s), class_of(p));    // an object spec adding no words
  EXPECT_EQ(class_of(u), class_of(p));
  EXPECT_NE(class_of(r), class_of(p));    // new words, new class
  EXPECT_NE(class_of(t), class_of(p));    // no object prototype: a class of its own
  EXPECT_NE(class_of(t), 0);

  // The copy has its own series with the same contents, and methods that
  // read its own fields.
  Root pa, qa, qf;
  field(p, "a", pa);
  field(q, "a", qa);
  EXPECT_NE(pa->node(), qa->node());
  EXPECT_EQ(mold(qa), "[1]");
  call_field(q, "f", qf);
  // `f` returns its field `a` without copying it, so equal nodes prove which object the method
  // reads. The same check on p afterwards proves that rebinding the copied method left the
  // prototype's method alone.
  EXPECT_EQ(qf->node(), qa->node());
  Root pf;
  call_field(p, "f", pf);
  EXPECT_EQ(pf->node(), pa->node());
  // make p [a: 2] changed the new object only.
  EXPECT_EQ(field_mold(p, "a"), "[1]");
  EXPECT_EQ(field_mold(u, "a"), "2");
  Root uf;
  call_field(u, "f", uf);
  EXPECT_EQ(mold(uf), "2");
}

TEST(ObjectMake, MethodsOfACopiedPrototypeRunInterpreted) {
  Root p, q, pf, qf;
  run("p: make object! [n: 3 f: make function! [[x] [add x n]]]", p);
  field(p, "f", pf);
  // Pretend the prototype's method was compiled: the copy must drop that.
  make_integer(memory::cells(pf->w3) + function::X_COMPILED, 7);
  run("make p [n: 4]", q);
  field(q, "f", qf);
  // An unset X_COMPILED slot means there is no compiled code to call. Had the 7 been carried over,
  // the copy would point to code made for the prototype.
  EXPECT_EQ(memory::cells(qf->w3)[function::X_COMPILED].type(), T_UNSET);
  // A function cell holds only the node of its spec in w2, so block cells are built around the two
  // nodes to mold them.
  Root qs(Cell{T_BLOCK, 0, qf->w2, 0}), ps(Cell{T_BLOCK, 0, pf->w2, 0});
  EXPECT_EQ(mold(qs), mold(ps));  // the same spec
  EXPECT_NE(qf->w1, pf->w1);  // the context is not
  Root arg, out;
  make_integer(arg, 10);
  // The copy has n = 4, so 10 + 4 gives 14. A method still bound to the prototype, where n is 3,
  // would give 13.
  interpreter::apply_values(qf, arg, 1, out);
  EXPECT_EQ(mold(out), "14");
}

TEST(ObjectCopy, SharingAndDepth) {
  Root p, c, d, e;
  run("p: make object! [a: [1 [2]] s: \"x\" f: make function! [[] [a]]]", p);
  run("copy p", c);
  Cell* saved = stack::top;
  *d = *actions::copy(p, nullptr, true, nullptr);  // copy/deep
  stack::top = saved;
  Root pa, ca, da, pf, cf, out;
  field(p, "a", pa);
  field(c, "a", ca);
  field(d, "a", da);
  EXPECT_EQ(pa->node(), ca->node());  // series are shared by a plain copy
  EXPECT_NE(pa->node(), da->node());
  EXPECT_EQ(mold(da, false, false, true), "[1 [2]]");
  field(p, "f", pf);
  field(c, "f", cf);
  EXPECT_NE(pf->w1, cf->w1);          // functions never are
  call_field(c, "f", out);
  // A plain copy shares `a` with p, so this node is p's as well. The comparison of the function
  // contexts above is what shows that the method was copied and not shared.
  EXPECT_EQ(out->node(), ca->node());
  EXPECT_EQ(class_of(c), class_of(p));

  // /types copies the named types only.
  Root ty;
  make_datatype(ty, T_STRING);
  e->header = T_UNSET;
  object::duplicate(p, e, false, ty, true);
  Root ea, es, ps;
  field(e, "a", ea);
  field(e, "s", es);
  field(p, "s", ps);
  // string! is the only type named, so the block in `a` stays shared with p while the string in
  // `s` gets a series of its own.
  EXPECT_EQ(ea->node(), pa->node());
  EXPECT_NE(es->node(), ps->node());

  // An object has no position to count from, so a /part argument is refused whatever its value.
  Root one;
  make_integer(one, 1);
  EXPECT_EQ(test::error_code_of([&] { actions::copy(p, one, false, nullptr); }), err::script_invalid_refine_arg);
}

TEST(ObjectCopy, DeepTypedCopyOfASelfContainingObject) {
  Root o, ty, out;
  run("make object! [a: 1 me: none]", o);
  put(o, "me", o);
  make_datatype(ty, T_OBJECT);
  // `me` holds an object and object! is the type to copy, so a deep copy would follow the object
  // into itself without end. It is refused with an error.
  EXPECT_EQ(test::error_code_of([&] { object::duplicate(o, out, true, ty, true); }), err::internal_no_cycle);
  // The error leaves from the middle of the walk, so this checks that the entries made on the way
  // in were taken off the cycle stack again.
  EXPECT_EQ(cycle_stack::depth(), 0u);
}

TEST(ObjectCopy, ErrorValuesKeepTheirDatatype) {
  Root e, c, w;
  Cell* saved = stack::top;
  *e = *error::create(err::script_invalid_arg, nullptr, nullptr, nullptr);
  stack::top = saved;
  *c = *actions::copy(e, nullptr, false, nullptr);
  stack::top = saved;
  EXPECT_EQ(c->type(), T_ERROR);
  // A different context node shows that this is a real copy, while the datatype stays T_ERROR and
  // doesn't fall back to object!.
  EXPECT_NE(c->w1, e->w1);
  EXPECT_EQ(error::code_of(c), error::code_of(e));
  word_of("id", w);
  saved = stack::top;
  Cell* id = actions::select(e, w, nullptr, false, false, false, false, nullptr, nullptr, false, false);
  EXPECT_EQ(mold(id), "invalid-arg");
  stack::top = saved;
  EXPECT_NE(reflect_mold(e, "words").find("arg1"), std::string::npos);
}

// ---------------------------------------------------------------------------

TEST(ObjectReflect, Fields) {
  Root o;
  run("o: make object! [a: 'x b: 'p/q c: 3]", o);
  EXPECT_EQ(reflect_mold(o, "words"), "[a b c]");
  // `values` gives the fields as they are stored, while `body` below quotes words and paths.
  // Without the quotes, evaluating the body would look up `x` and `p/q` rather than give them
  // back.
  EXPECT_EQ(reflect_mold(o, "values"), "[x p/q 3]");
  EXPECT_EQ(reflect_mold(o, "body"), "[a: 'x b: 'p/q c: 3]");
  EXPECT_EQ(reflect_mold(o, "class"), std::to_string(class_of(o)));
  EXPECT_EQ(reflect_mold(o, "events?"), "false");
  EXPECT_EQ(reflect_mold(o, "owner"), "false");
  // Evaluating the body rebuilds the same values.
  Root again;
  run("make object! reflect o 'body", again);
  EXPECT_EQ(actions::compare_values(again, o, C_EQUAL), 0);
  Cell* saved = stack::top;
  Root words(*actions::reflect(o, static_cast<int32_t>(sym::words)));
  stack::top = saved;
  EXPECT_EQ(memory::cells(words->node())[0].w1, o->w1);  // bound to the object

  Root seven;
  make_integer(seven, 7);
  put(o, "c", seven);
  EXPECT_EQ(reflect_mold(o, "changed"), "[c]");
  Root field_word, none;
  word_of("changed", field_word);
  make_none(none);
  // The `changed` word can be given none, which empties the list of marks. Any other value, such
  // as the 7 tried next, is refused.
  actions::modify(o, field_word, none, false);
  EXPECT_EQ(reflect_mold(o, "changed"), "[]");
  EXPECT_EQ(test::error_code_of([&] { actions::modify(o, field_word, seven, false); }), err::script_invalid_arg);
  EXPECT_EQ(test::error_code_of([&] { reflect_mold(o, "spec"); }), err::internal_not_done);
}

// ---------------------------------------------------------------------------

TEST(ObjectEvents, OnChangeFiresForEveryWrite) {
  Root o, two, r;
  run(kLogChanges, o);
  EXPECT_EQ(reflect_mold(o, "events?"), "true");
  make_integer(two, 2);
  put(o, "a", two);
  put(o, "a", two);  // the same value again fires too
  // The first write replaces 1 with 2 and the second replaces 2 with 2. No comparison of old and
  // new value suppresses the second report.
  EXPECT_EQ(log_text(), "[a 1 2 a 2 2]");

  // The path step.
  run("log: copy []", r);
  Root el, nine;
  word_of("b", el);
  make_integer(nine, 9);
  // A value cell passed as the third argument turns the step into a write. The step rules test
  // passes null there and so reads the field. Field `b` goes from 2 to 9.
  object::eval_path(o, el, nine, nullptr, nullptr, nullptr, -1, false, false, true, false);
  EXPECT_EQ(log_text(), "[b 2 9]");

  // set: every field but the handler, each reported after it is written.
  run("log: copy []", r);
  Root vals;
  value_of("[5 6 7]", vals);
  object::set_many(o, vals, false, false, false);
  // At this point `a` holds 2 and `b` holds 9 from the writes above, so those are the old values
  // reported. The 7 falls to the third field, on-change*, which is passed over and reports
  // nothing.
  EXPECT_EQ(log_text(), "[a 2 5 b 9 6]");
  Root h;
  field(o, "on-change*", h);
  EXPECT_EQ(h->type(), T_FUNCTION);
  // The handler's field is listed as changed too, although its value is still the function it held
  // before.
  EXPECT_EQ(reflect_mold(o, "changed"), "[a b on-change*]");
}

TEST(ObjectEvents, SetWordsInMethodsReport) {
  Root o, out;
  // A set-word in a method body writes straight to the object's field, without put or a path. It
  // must reach the handler as well, so `a: 10` in `bump` logs the old value 1 and the new value
  // 10.
  run("log: copy [] o: make object! [a: 1 bump: make function! [[] [a: 10]] "
      "on-change*: make function! [[w o n] [append log :w append log :o append log :n]]]",
      o);
  call_field(o, "bump", out);
  EXPECT_EQ(log_text(), "[a 1 10]");
  EXPECT_EQ(field_mold(o, "a"), "10");
}

TEST(ObjectEvents, HandlerLocalsAndReplacedHandlers) {
  Root o, one;
  run("log: copy [] o: make object! [a: 1 "
      "on-change*: make function! [[w o n /local x] [x: add n 100 append log x]]]",
      o);
  // The handler adds 100 to the new value in its local `x`, so writing 5 logs 105. That result
  // needs room for the local beside the three arguments.
  make_integer(one, 5);
  put(o, "a", one);
  EXPECT_EQ(log_text(), "[105]");
  // A new handler with another local count: the record follows it.
  Root h;
  run("make function! [[w o n /local x y z] [z: 7 append log z]]", h);
  put(o, "on-change*", h);  // the new handler already hears its own arrival
  EXPECT_EQ(log_text(), "[105 7]");
  Root nope;
  // Once the object has a handler, the field accepts no value that can't be called.
  make_integer(nope, 1);
  EXPECT_EQ(test::error_code_of([&] { put(o, "on-change*", nope); }), err::script_invalid_obj_evt);
}

TEST(ObjectEvents, ChangeReportsWithoutRecordsAreChecked) {
  Root plain, w, a, b;
  run("make object! [a: 1]", plain);
  word_of("a", w);
  make_integer(a, 1);
  make_integer(b, 2);
  Cell* saved = stack::top;
  object::fire_on_change(plain, w, a, b);  // nothing to call
  EXPECT_EQ(stack::top, saved);
  Root action;
  word_of("append", action);
  // A change report without a handler is quietly dropped, but a deep change report for an object
  // without an events record is an error.
  EXPECT_EQ(test::error_code_of([&] { object::fire_on_deep_change(plain, w, a, action, nullptr, 0, 1); }),
            err::script_invalid_obj_evt);
}

TEST(ObjectEvents, OnDeepChangeHearsSeriesChanges) {
  Root o, b, v;
  run("log: copy [] o: make object! [b: [1] "
      "on-deep-change*: make function! [[owner word target action new index part] "
      "[append log :word append log :action append log :index]]]",
      o);
  EXPECT_EQ(reflect_mold(o, "owner"), "true");
  // The copied cell names the same series node as the object's field, so an append made through it
  // changes the object's block and is heard by the owner.
  field(o, "b", b);
  make_integer(v, 2);
  Cell* saved = stack::top;
  actions::append(b, v, nullptr, false, nullptr);
  stack::top = saved;
  std::string log = log_text();
  // The block held one value, so the new one lands at zero-based index 1. The log is searched and
  // not compared whole, because one append may send more than this report.
  EXPECT_NE(log.find("b appended 1"), std::string::npos) << log;
  EXPECT_EQ(field_mold(o, "b"), "[1 2]");
}

TEST(ObjectEvents, SetManyRules) {
  Root o, src, blk;
  run("o: make object! [a: 1 b: 2 c: 3]", o);
  // An unset value refuses the whole set unless /any.
  block::make_at(blk, 2);
  make_integer(memory::alloc_tail_cell(blk->node()), 9);
  make_unset(memory::alloc_tail_cell(blk->node()));
  // The block is checked before any field is written: `a` still holds 1 afterwards although the 9
  // meant for it came before the unset value.
  EXPECT_EQ(test::error_code_of([&] { object::set_many(o, blk, false, false, false); }), err::script_need_value);
  EXPECT_EQ(field_mold(o, "a"), "1");
  // The three flags of set_many are, in order, /any, /only and /some. With /any the unset value is
  // stored, so `b` becomes unset.
  object::set_many(o, blk, true, false, false);
  EXPECT_EQ(field_mold(o, "a"), "9");
  EXPECT_EQ(field_mold(o, "c"), "none");  // past the block's end

  // An object gives its fields by name; fields it lacks stay.
  run("make object! [c: 30 a: 10 z: 0]", src);
  // Fields are matched by name and not by position: `c` gets 30 and `a` gets 10 although the
  // source lists them the other way round. `z` is ignored, and `b` keeps the unset value from the
  // step above.
  object::set_many(o, src, false, false, false);
  EXPECT_EQ(mold(o, false, false, true), "make object! [a: 10 b: unset c: 30]");
  // /some leaves a none alone; /only sets the value itself.
  Root some;
  block::make_at(some, 2);
  make_none(memory::alloc_tail_cell(some->node()));
  make_integer(memory::alloc_tail_cell(some->node()), 5);
  // The none lines up with `a`, which keeps its 10, and the 5 goes to `b`.
  object::set_many(o, some, false, false, true);
  EXPECT_EQ(field_mold(o, "a"), "10");
  EXPECT_EQ(field_mold(o, "b"), "5");
  // With /only the block isn't spread over the fields: each field gets the block as a whole.
  object::set_many(o, some, false, true, false);
  EXPECT_EQ(field_mold(o, "c"), "[none 5]");
}

// ---------------------------------------------------------------------------

TEST(ObjectPath, StepRules) {
  Root o, el, out, path;
  run("make object! [a: 1 u: none]", o);
  Cell* vals = object::get_values(o);
  // The value cell is written directly, past put and its checks, to get a field that exists but is
  // unset.
  make_unset(vals + 1);
  value_of("o/missing", path);
  word_of("missing", el);
  // `get` stands for a get-path and `tail` for the last element of a path. The lambda returns the
  // error code, or -1 when the step succeeds and its value is in `out`.
  auto step = [&](Cell* element, bool get, bool tail) {
    return test::error_code_of([&] {
      *out = *object::eval_path(o, element, nullptr, path, nullptr, nullptr, 1, false, get, tail, false);
    });
  };
  // A missing field gives one error at the end of a path and another in the middle, where a
  // further step would need its value. A get-path turns neither into an error at the tail and
  // yields unset.
  EXPECT_EQ(step(el, false, true), err::script_invalid_path);
  EXPECT_EQ(step(el, false, false), err::script_unset_path);
  EXPECT_EQ(step(el, true, true), -1);
  EXPECT_EQ(out->type(), T_UNSET);
  Root u;
  word_of("u", u);
  // The field `u` exists here, but reading an unset value without a get-path fails just as a
  // missing field does.
  EXPECT_EQ(step(u, false, true), err::script_invalid_path);
  Root n;
  make_integer(n, 1);
  EXPECT_EQ(step(n, false, false), err::script_invalid_path);

  // The element is bound to the object, ignoring case, and keeps it.
  Root big_a;
  word_of("A", big_a);
  EXPECT_EQ(step(big_a, false, true), -1);
  EXPECT_EQ(mold(out), "1");
  EXPECT_EQ(big_a->w1, o->w1);
  // w3 of the bound word is the field's index, 0 for `a`. Together with the context in w1 it lets
  // a later run skip the search, but only if the object is still the same one.
  EXPECT_EQ(big_a->w3, 0u);
}

TEST(ObjectPath, OnePathOverObjectsOfDifferentLayouts) {
  // The path cells in f keep the binding of their last run: the next object
  // has its fields elsewhere, spelled in another case, or lacks one.
  Root r, q, changed;
  // Each call adds 10 to `b` in the object and returns it: 2 gives 12, 3 gives 13, 6 gives 16,
  // then p and q again give 22 and 23. `b` is the second field in p and s but the first in q, so
  // an index kept from the previous call would hit the wrong field.
  run("f: make function! [[x] [x/b: add x/b 10 x/b]] "
      "p: make object! [a: 1 b: 2] q: make object! [b: 3 a: 4] s: make object! [a: 5 B: 6] "
      "reduce [f p f q f s f p f q]",
      r);
  EXPECT_EQ(mold(r), "[12 13 16 22 23]");
  EXPECT_EQ(error_of("f make object! [a: 1 c: 2]"), err::script_invalid_path);
  // The call before failed on an object without `b`; the same path cells must work again on the
  // next object.
  EXPECT_EQ(eval_mold("f make object! [c: 1 b: 2]"), "12");
  // A field holding a function is called, unless the path is a get-path;
  // an unset field is an error.
  EXPECT_EQ(eval_mold("m: make object! [n: 2 g: make function! [[x] [add x n]]] m/g 5"), "7");
  // The call above takes 5 as its argument and gives 2 + 5 = 7. The get-path takes no argument and
  // returns the function itself.
  EXPECT_EQ(eval_mold("type? :m/g"), "function!");
  EXPECT_EQ(error_of("m: make object! [n: 2 u: none] m/u: () m/u"), err::script_invalid_path);

  // A field written through a path is marked as changed.
  run("q", q);
  Cell* mark = stack::top;
  *changed = *object::reflect(q, static_cast<int32_t>(sym::changed));
  stack::top = mark;
  EXPECT_EQ(mold(changed), "[b]");
}

TEST(ObjectPath, SelectAndPut) {
  Root o, key, v;
  run("o: make object! [a: 1]", o);
  // Reading and writing differ on a missing field: select answers none, while put raises an error
  // and adds no field.
  EXPECT_EQ(eval_mold("select o 'missing"), "none");
  EXPECT_EQ(eval_mold("select o 'A"), "1");
  EXPECT_EQ(error_of("select o 1"), err::script_invalid_type);
  EXPECT_EQ(error_of("put o 'missing 1"), err::script_invalid_path);
  EXPECT_EQ(error_of("put o \"a\" 1"), err::script_invalid_key_type);
  EXPECT_EQ(eval_mold("put o 'a 5"), "5");
  EXPECT_EQ(field_mold(o, "a"), "5");
}

// ---------------------------------------------------------------------------

TEST(ObjectCompare, Ordering) {
  // The results are 0 for equal, -1 and 1 for the order, and -2 for values of other types that
  // can't be compared. For C_SAME, -1 only says that these are two objects, even if their contents
  // match. The object with fewer fields sorts first.
  struct Case {
    const char* a;
    const char* b;
    int32_t op;
    int32_t result;
  } cases[] = {
      {"make object! [a: 1]", "make object! [a: 1]", C_EQUAL, 0},
      {"make object! [a: 1]", "make object! [a: 1]", C_SAME, -1},
      {"make object! [a: 1 b: 2]", "make object! [a: 1 b: 2 c: 3]", C_LESSER, -1},
      {"make object! [a: 1 b: 2 c: 3]", "make object! [a: 1 b: 2]", C_LESSER, 1},
      {"make object! [a: 1]", "make object! [a: 2]", C_LESSER, -1},
      {"make object! [a: 1]", "make object! [a: 1.0]", C_EQUAL, 0},   // numbers by value
      {"make object! [a: 1]", "[a: 1]", C_EQUAL, -2},
  };
  for (const auto& c : cases) {
    Root a, b;
    run(c.a, a);
    run(c.b, b);
    EXPECT_EQ(object::compare(a, b, c.op), c.result) << c.a << " vs " << c.b;
  }
  // Word-likes compare by value.
  Root wa, wb, sw;
  run("make object! [a: 'x]", wa);
  run("make object! [a: none]", wb);
  word_of("x", sw);
  // A set-word written in a spec would be run as an assignment, so the word cell is retyped by
  // hand and put into the field.
  sw->set_type(T_SET_WORD);
  put(wb, "a", sw);
  EXPECT_EQ(object::compare(wa, wb, C_EQUAL), 0);
  // Different field names: ordered one way, the other way round reversed.
  Root x, y;
  run("make object! [ka: 1]", x);
  run("make object! [kb: 1]", y);
  int32_t r = object::compare(x, y, C_LESSER);
  // Which of the two names sorts first is left open. What must hold is that they differ and that
  // swapping the arguments flips the sign, as a sort needs.
  EXPECT_NE(r, 0);
  EXPECT_EQ(object::compare(y, x, C_LESSER), -r);
  // Objects that contain themselves compare without endless recursion.
  Root s1, s2;
  run("make object! [me: none]", s1);
  run("make object! [me: none]", s2);
  put(s1, "me", s1);
  put(s2, "me", s2);
  EXPECT_EQ(object::compare(s1, s2, C_EQUAL), 0);
  EXPECT_EQ(cycle_stack::depth(), 0u);
}

// ---------------------------------------------------------------------------

TEST(ObjectConstruct, FieldsWithoutEvaluation) {
  Root spec, o;
  value_of("[a: b: 1 c: yes d: none e: foo f: [add 1 2]]", spec);
  *o = *object::construct(spec, nullptr, false);
  // Consecutive set-words share the next value, so `a` and `b` both get 1. `yes` and `none` become
  // real values, `foo` stays a word, and the block is stored without being run.
  EXPECT_EQ(mold(o, false, false, true), "make object! [a: 1 b: 1 c: true d: none e: 'foo f: [add 1 2]]");
  EXPECT_EQ(reflect_mold(o, "changed"), "[]");
  EXPECT_GT(class_of(o), object::FIRST_CLASS_ID_BASE);
  Root only, tail;
  value_of("[c: yes]", spec);
  *only = *object::construct(spec, nullptr, true);
  // With the last argument true even `yes` stays a word and isn't turned into a logic value.
  EXPECT_EQ(mold(only, false, false, true), "make object! [c: 'yes]");
  value_of("[a:]", spec);
  *tail = *object::construct(spec, nullptr, false);
  EXPECT_EQ(mold(tail, false, false, true), "make object! [a: none]");
  // With a prototype: a copy of it, then the fields; the class stays.
  Root with;
  // `z` is a new field here, and yet the class id stays that of the prototype. `make` behaves
  // differently and gives an object with added words a class of its own.
  value_of("[z: 9 a: 2]", spec);
  *with = *object::construct(spec, o, false);
  EXPECT_EQ(field_mold(with, "z"), "9");
  EXPECT_EQ(field_mold(with, "a"), "2");
  EXPECT_EQ(field_mold(o, "a"), "1");
  EXPECT_EQ(class_of(with), class_of(o));
}

// ---------------------------------------------------------------------------

TEST(ObjectFields, RoutinesForCompiledCode) {
  Root o, w, missing;
  run("gobj: make object! [a: 1 b: 2]", o);
  word_of("B", w);
  word_of("zz", missing);
  // The index is zero-based and the search ignores case, so `B` finds the second field as 1. A
  // missing word gives -1, which callers must test before using it as an index.
  EXPECT_EQ(context::find_field(o, w), 1);
  EXPECT_EQ(context::find_field(o, missing), -1);
  EXPECT_EQ(object::get_field(o, missing)->type(), T_NONE);
  EXPECT_EQ(context::length(o), 2);
  EXPECT_EQ(context::first_word(o)->w2, symbol::make("a"));
  Cell* values = object::get_values(o);
  // This goes from the address of a value cell back to the field's word. An address just past the
  // last value belongs to no field and gives null.
  EXPECT_EQ(context::find_slot_word(o, values + 1)->w2, symbol::make("b"));
  EXPECT_EQ(context::find_slot_word(o, values + 2), nullptr);

  // Loading gives the word with its binding, which the class test needs to reach the object that
  // the word holds.
  Root holder;
  load("gobj", holder);
  Root gw(memory::cells(holder->node())[0]);
  EXPECT_TRUE(object::word_of_class_q(gw, class_of(o)));
  EXPECT_FALSE(object::word_of_class_q(gw, class_of(o) + 1));
  Root outer;
  run("make object! [inner: gobj]", outer);
  EXPECT_TRUE(object::slot_of_class_q(outer->w1, 0, class_of(o)));
  // `outer` has a single field, so index 1 lies past its end and the answer is false.
  EXPECT_FALSE(object::slot_of_class_q(outer->w1, 1, class_of(o)));

  // A context made by compiled code, given its object and events record.
  NodeRoot ctx(context::create(2, false, true, nullptr, CTX_OBJECT));
  Root fa, fh;
  word_of("x", fa);
  word_of("on-deep-change*", fh);
  int32_t dummy = -1;
  context::add(ctx, fa->w2, true, &dummy);
  context::add(ctx, fh->w2, true, &dummy);
  Cell* saved = stack::top;
  Cell* obj = object::push(ctx, 42);
  // The value series must be as long as the word list by now, because the lines below write to it
  // by index.
  EXPECT_EQ(memory::buffer(context::cell_of(ctx)->w2)->length(), 2u);
  Root blk;
  value_of("[1 2]", blk);
  object::get_values(obj)[0] = blk.cell;
  // The -1 stands for a missing on-change* and the 1 is the field index of on-deep-change*, which
  // was added second.
  Node events = object::attach_events(ctx, -1, 0, 1, 0);
  EXPECT_EQ(obj->w3, events);
  EXPECT_TRUE(object::has_on_deep_q(obj));
  // The context's second cell holds the object's own cell. It has to name the same events record
  // as the pushed one, or objects reached through the context would seem to have no handlers.
  EXPECT_EQ(context::cell_of(ctx)[1].w3, events);
  Root pushed(*object::push_with_events(ctx, events, 42));
  stack::top = saved;
  EXPECT_EQ(pushed->w3, events);
  EXPECT_EQ(class_of(pushed), 42);
  EXPECT_EQ(reflect_mold(pushed, "owner"), "true");
}

}  // namespace
}  // namespace vyn
