// libFuzzer target: any bytes through transcode in every mode. A syntax
// error is a normal answer; a crash, a sanitizer report or a broken
// invariant is a finding.
#include <cstdint>
#include <cstdlib>

#include "runtime/errors.h"
#include "engine/lexer.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "boot/init.h"
#include "tests/fuzz/fuzz_support.h"
#include "runtime/system.h"

using namespace vyn;
using vyn::fuzz::raised;

namespace {

// A callback that declines every error, so scanning goes on after each.
bool decline_errors(void*, lexer::TraceInfo& info) { return info.event != lexer::EV_ERROR; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  runtime::init(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Root out;
  bool load_failed = raised([&] { lexer::transcode(data, size, out); });
  if (!load_failed && !out->is(T_BLOCK)) std::abort();

  // Checking modes never raise.
  lexer::Options scan;
  scan.scan = true;
  scan.one = true;
  if (raised([&] { lexer::scan(nullptr, data, size, scan); })) std::abort();
  lexer::Options prescan;
  prescan.prescan = true;
  Root pre;
  if (raised([&] { lexer::scan(pre, data, size, prescan); })) std::abort();

  // Loading one value at a time, and with every error declined.
  lexer::Options one;
  one.one = true;
  int32_t consumed = -1;
  one.consumed = &consumed;
  Root first;
  raised([&] { lexer::scan(first, data, size, one); });
  if (consumed > static_cast<int32_t>(size)) std::abort();
  lexer::Options traced;
  traced.trace = decline_errors;
  Root rest;
  raised([&] { lexer::scan(rest, data, size, traced); });

  if (size % 16 == 0) collector::collect();
  return 0;
}
