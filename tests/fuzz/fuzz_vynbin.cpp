// libFuzzer target: any bytes as a Vynbin image body (the magic is put in
// front, so the fuzzer spends its time on the flags, the counts, the symbol
// table and the records). A refusal is a normal answer; a crash, a
// sanitizer report or a broken invariant is a finding. What decodes is
// molded and encoded again in both forms, which walks everything built.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "boot/init.h"
#include "tests/fuzz/fuzz_support.h"
#include "datatypes/block.h"
#include "engine/actions.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "services/vynbin.h"

using namespace vyn;
using vyn::fuzz::raised;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  runtime::init(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image{'V', 'Y', 'N', 'B', 'I', 'N'};
  image.insert(image.end(), data, data + size);
  Root dest, arg;
  block::make_at(dest, 4);
  make_none(arg);
  if (raised([&] { vynbin::decode(image.data(), image.size(), dest, arg); })) return 0;
  if (!dest->is(T_BLOCK)) std::abort();
  // Whatever was built must be sound enough to walk.
  std::vector<uint8_t> again;
  raised([&] { vynbin::encode(dest, true, again); });
  raised([&] { vynbin::encode(dest, false, again); });
  raised([&] {
    Cell* saved = stack::top;
    actions::mold_value(dest);
    stack::top = saved;
  });
  if (size % 16 == 0) collector::collect();
  return 0;
}
