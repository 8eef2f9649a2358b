#!/bin/sh
# Builds the fuzz targets with clang in their own build directory and runs
# each of them for N seconds (default 60), side by side on a machine with a
# core for each, else one after the other; a finding fails the run.
#   tests/fuzz/run.sh [seconds] [extra libFuzzer options...]
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VYN_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets="fuzz_transcode fuzz_inflate fuzz_vynbin fuzz_lz fuzz_image"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DVYN_FUZZ=ON >/dev/null
# shellcheck disable=SC2086
ninja -C "$build" -j"${VYN_JOBS:-3}" $targets

seed() { printf '%s' "$3" > "$build/corpus-$1/seed-$2"; }

# transcode: one of each token kind.
mkdir -p "$build/corpus-transcode"
seed transcode block '[a b: :c d/e/f: (1 + 2) #[k 1]]'
seed transcode strings '"a^"b^(41)" {x {y} ^} z} %%{raw}%}%% #"^(tab)"'
seed transcode numbers '1 -2 1.5e3 .5 50% 1.2.3 3x4 (1, 2.5) (1,2,3) 10:30:15.5 -1:00 $1.50 USD$2 0FFh 1.#INF'
seed transcode dates '2024-01-31 31-Jan-2024 31/1/24 2024-W05-3 2024-032 20240131T101500Z 2024-01-31/10:15:00+2:00'
seed transcode words '/ref #issue <tag a="1"> http://x.y/a%20b a@b.c @ref %a/b.txt %"a b" #(true) #(int) ; c'
seed transcode binary '#{0041 ; c
FF} 2#{01000001} 64#{QUJD}'

# inflate: gzip members of text, of repeats and of random bytes (stored
# blocks), so all three block kinds are in the corpus from the start.
mkdir -p "$build/corpus-inflate"
printf 'the quick brown fox jumps over the lazy dog' | gzip -9 >"$build/corpus-inflate/seed-text"
head -c 3000 /dev/zero | gzip -1 >"$build/corpus-inflate/seed-zeros"
head -c 300 /dev/urandom | gzip >"$build/corpus-inflate/seed-random"
sed -n 1,80p "$root/README.md" | gzip -9 >"$build/corpus-inflate/seed-readme"

# vynbin: image bodies after the magic (version, flags, counts, records).
mkdir -p "$build/corpus-vynbin"
vseed() { printf "$2" > "$build/corpus-vynbin/seed-$1"; }
vseed int '\002\001\001\001\205'
vseed block '\002\001\001\017\005\003\201\007\004a\014\000\000\000\000\000\000\370\077'
vseed words '\002\005\001\010\002\004\000\000\000\000\002\000\000\000a\000b\000\005\003\017\000\017\001\017\000'
vseed cycle '\002\001\001\006\005\001\301\005\001\000'
vseed object '\002\005\001\012\001\002\000\000\000\000a\000\040\000\016\022\001\000\201'
vseed classic '\002\000\001\000\000\000\010\000\000\000\013\000\000\000\005\000\000\000'
vseed image '\002\001\001\017\005\002\065\001\001\003\002\001\377\301\165\001\002\000\000'

# lz: one block, a literal and a long overlapping match.
mkdir -p "$build/corpus-lz"
printf '\010\000\000\000\200\000\000\000\200\000\000\000\302\002\044\000' >"$build/corpus-lz/seed-run"

# image: a small picture in each of the five formats, from ImageMagick when
# it is there.
mkdir -p "$build/corpus-image"
if command -v convert >/dev/null; then
  for f in png bmp gif tif jpg; do
    convert -size 6x5 gradient:red-blue -alpha set -channel A -evaluate set 50% "$build/corpus-image/seed.$f" || true
  done
  convert -size 7x3 xc:green -type palette -compress RLE "$build/corpus-image/seed-rle.bmp" || true
fi

run_target() {
  name=${1#fuzz_}
  echo "== $1 for $seconds s"
  shift
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
    "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/$name-" "$@" "$build/corpus-$name"
}

# With a core for each, the targets run side by side; each one's output is
# printed when all are done.
if [ "$(nproc)" -ge 6 ]; then
  pids=""
  for target in $targets; do
    run_target "$target" "$@" >"$build/$target.log" 2>&1 &
    pids="$pids $!"
  done
  status=0
  for pid in $pids; do wait "$pid" || status=1; done
  for target in $targets; do cat "$build/$target.log"; done
  exit $status
fi
for target in $targets; do run_target "$target" "$@"; done
