// The comparison callback of sort/compare with a function!: the sorts of
// the datatypes floor (block!, string! and their kin) call the user's
// function through block::call_compare_hook, which init() points here.
//
// Each comparison runs the function in a `<compare-callback>` frame of its
// own on the function's context (callback kind CB_SORT, so tracing follows
// the callbacks setting). An error the function raises unwinds through the
// sort to the nearest catch point as it is; a break, continue or throw
// leaves its exit pending, and the sorts then stop calling and return at
// once (see block::sort).
#pragma once

namespace vyn::sort_callback {

void init();  // installs the hook (once the interpreter is up)

}  // namespace vyn::sort_callback
