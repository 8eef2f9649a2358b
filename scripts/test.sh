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
echo "$passed passed, $failed failed"
exit $status
