#!/bin/sh
# Builds Vyn and runs every test: the unit tests, the unit tests again with
# VYN_GC_STRESS=1 (a collection at every allocation), the Vyn-level scripts
# and the include-floor check; then all of them once more in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then every fuzz target.
# The last line is "N passed, N failed".
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh
jobs=$(nproc)
passed=0
failed=0
status=0

# run_ctest DIR LABEL: runs the suite of one build tree and adds its counts.
run_ctest() {
  set +e
  (cd "$1" && ctest --output-on-failure -j"$jobs" >ctest.log 2>&1)
  [ $? -ne 0 ] && status=1
  set -e
  grep -E "^ *[0-9]+/[0-9]+ Test|Failed|FAILED|\*\*\*|ERROR: |runtime error" "$1/ctest.log" | grep -vE " Passed " || true
  p=$(grep -cE "^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed" "$1/ctest.log" || true)
  f=$(grep -cE "^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|\*\*\*|Not Run)" "$1/ctest.log" || true)
  echo "$2: $p passed, $f failed"
  passed=$((passed + p))
  failed=$((failed + f))
}

run_ctest build "release"

# The sanitizer build.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYN_SANITIZE=ON >/dev/null
cmake --build build-sanitize >build-sanitize/build.log 2>&1 || { tail -40 build-sanitize/build.log; exit 1; }
run_ctest build-sanitize "asan+ubsan"

# The fuzz targets (the lexer, the inflater, the Vynbin reader, the LZ inflater, the image decoders), 60 seconds each (clang, libFuzzer, ASan).
if ./tests/fuzz/run.sh "${VYN_FUZZ_SECONDS:-60}" >build/fuzz.log 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  tail -40 build/fuzz.log
  status=1
fi
echo "$passed passed, $failed failed"
exit $status
