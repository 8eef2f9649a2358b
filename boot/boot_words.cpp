// What library/boot.vyn cannot write as a literal: the null handle.
#include "boot/boot_words.h"

#include "datatypes/handle.h"
#include "engine/natives.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace vyn::boot {

namespace {

void define_null_handle() {
  Cell* saved = stack::top;
  Root h(*handle::push_null());
  stack::top = saved;
  context::set_global(symbol::make("null-handle"), h);
}

}  // namespace

void define_boot_words() { natives::after_library("boot", define_null_handle); }

}  // namespace vyn::boot
