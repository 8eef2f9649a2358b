#!/bin/sh
# Builds Vyn and runs every test (unit tests, the collector under stress,
# and the Vyn-level scripts), then prints "N passed, N failed".
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh
cd build
set +e
ctest --output-on-failure -j"$(nproc)" >ctest.log 2>&1
status=$?
set -e
grep -E "^ *[0-9]+/[0-9]+ Test|Failed|FAILED|\*\*\*" ctest.log | grep -vE " Passed " || true
passed=$(grep -cE "^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed" ctest.log || true)
failed=$(grep -cE "^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|\*\*\*|Not Run)" ctest.log || true)
cd ..
# The lexer's fuzz target, 60 seconds (clang, libFuzzer, ASan).
if ./tests/fuzz/run.sh "${VYN_FUZZ_SECONDS:-60}" >build/fuzz.log 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  tail -40 build/fuzz.log
  status=1
fi
echo "$passed passed, $failed failed"
exit $status
