#!/bin/sh
# enbase and debase in base 64 against coreutils' base64 on the same 100 MB.
#   bench/base64.sh [repeats]      (default 1526 repeats of a 64 KB chunk)
#
# Vyn has no file I/O yet, so both sides build the same bytes: a 64 KB chunk
# (byte lo * 167 + hi * 13 mod 256 for hi, lo in 0..255) repeated. Vyn times
# its two natives alone with now/time/precise; base64 -w0 is timed whole (its
# reads and writes stay in the page cache and /dev/null). The first and
# last characters of both encodings are compared. Times are medians of
# RUNS runs (default 3), in seconds.
#
# Vyn's rows: "fresh memory" is the first round, whose results land in
# memory the process has never touched (a big series is its own mapping,
# asked for huge pages, and the kernel's first fault on those can cost more
# than the codec); "reused" is the better of two later rounds, run after the
# previous results were collected, as a program that encodes again and
# again would run.
set -eu
repeats=${1:-1526}
RUNS=${RUNS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
VYN=${VYN:-$root/build/vyn}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$repeats" "$work/data.bin" <<'PY'
import sys
chunk = bytes((lo * 167 + hi * 13) & 255 for hi in range(256) for lo in range(256))
with open(sys.argv[2], "wb") as f:
    f.write(chunk * int(sys.argv[1]))
PY
base64 -w0 "$work/data.bin" > "$work/data.b64"

cat > "$work/bench.vyn" <<VYN
chunk: make binary! 65536
repeat hi 256 [repeat lo 256 [append chunk (lo - 1 * 167 + (hi - 1 * 13)) and 255]]
data: append/dup make binary! 65536 * $repeats chunk $repeats
; a span across midnight wraps
span: func [a b] [b: b - a  if b < 0:00 [b: b + 24:00]  to float! b]
times: copy []
loop 3 [
    t0: now/time/precise
    text: enbase data
    t1: now/time/precise
    back: debase text
    t2: now/time/precise
    append times reduce [span t0 t1 span t1 t2]
    check: reduce [equal? data back  length? text  copy/part text 40  copy skip tail text -40]
    ; the next round's results reuse the memory these leave
    text: back: none
    recycle
]
print [times/1 times/2 min times/3 times/5 min times/4 times/6 check]
VYN

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { # command... -> wall seconds
  s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l
}

: > "$work/venc"; : > "$work/vdec"; : > "$work/wenc"; : > "$work/wdec"; : > "$work/cenc"; : > "$work/cdec"
i=0
while [ $i -lt "$RUNS" ]; do
  set -- $("$VYN" "$work/bench.vyn")
  echo "$1" >> "$work/venc"; echo "$2" >> "$work/vdec"; echo "$3" >> "$work/wenc"; echo "$4" >> "$work/wdec"
  [ "$5" = true ] || { echo "round trip failed"; exit 1; }
  [ "$6" = "$(stat -c %s "$work/data.b64")" ] || { echo "length differs from base64's"; exit 1; }
  [ "$7" = "$(head -c 40 "$work/data.b64")" ] && [ "$8" = "$(tail -c 40 "$work/data.b64")" ] ||
    { echo "text differs from base64's"; exit 1; }
  seconds base64 -w0 "$work/data.bin" >> "$work/cenc"
  seconds base64 -d "$work/data.b64" >> "$work/cdec"
  i=$((i + 1))
done
ve=$(median < "$work/venc"); vd=$(median < "$work/vdec")
we=$(median < "$work/wenc"); wd=$(median < "$work/wdec")
ce=$(median < "$work/cenc"); cd=$(median < "$work/cdec")
mb=$(echo "$(stat -c %s "$work/data.bin") / 1000000" | bc -l)
ratio() { echo "$1 / $2" | bc -l; }
printf '%.0f MB                  vyn   base64   ratio\n' "$mb"
printf 'encode, fresh memory %8.3f %8.3f %7.2f\n' "$ve" "$ce" "$(ratio "$ve" "$ce")"
printf 'encode, reused       %8.3f %8.3f %7.2f\n' "$we" "$ce" "$(ratio "$we" "$ce")"
printf 'decode, fresh memory %8.3f %8.3f %7.2f\n' "$vd" "$cd" "$(ratio "$vd" "$cd")"
printf 'decode, reused       %8.3f %8.3f %7.2f\n' "$wd" "$cd" "$(ratio "$wd" "$cd")"
