#!/bin/sh
# Builds the transcode fuzz target with clang in its own build directory
# and runs it for N seconds (default 60).
#   tests/fuzz/run.sh [seconds] [extra libFuzzer options...]
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VYN_FUZZ_BUILD_DIR:-$root/build-fuzz}
corpus=$build/corpus-transcode

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DVYN_FUZZ=ON >/dev/null
ninja -C "$build" fuzz_transcode

mkdir -p "$corpus"
# Seeds: one of each token kind.
seed() { printf '%s' "$2" > "$corpus/seed-$1"; }
seed block '[a b: :c d/e/f: (1 + 2) #[k 1]]'
seed strings '"a^"b^(41)" {x {y} ^} z} %%{raw}%}%% #"^(tab)"'
seed numbers '1 -2 1.5e3 .5 50% 1.2.3 3x4 (1, 2.5) (1,2,3) 10:30:15.5 -1:00 $1.50 USD$2 0FFh 1.#INF'
seed dates '2024-01-31 31-Jan-2024 31/1/24 2024-W05-3 2024-032 20240131T101500Z 2024-01-31/10:15:00+2:00'
seed words '/ref #issue <tag a="1"> http://x.y/a%20b a@b.c @ref %a/b.txt %"a b" #(true) #(int) ; c'
seed binary '#{0041 ; c
FF} 2#{01000001} 64#{QUJD}'

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
  "$build/tests/fuzz/fuzz_transcode" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$build/" "$@" "$corpus"
