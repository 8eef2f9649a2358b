#!/bin/sh
# Lexer benchmark: generates a 10 MB Vyn source (words, numbers, strings,
# nested blocks) and a Python file of the same size and shape, then times
# transcode against python's ast.parse.
#   bench/lexer_bench.sh [megabytes]
set -eu
mb=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VYN_BENCH_BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" bench_lexer_bench >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

python3 - "$mb" "$work/source.vyn" "$work/source.py" <<'PY'
import random, sys
size = int(float(sys.argv[1]) * 1000000)
random.seed(19650218)
words = ["alpha", "beta", "gamma", "delta", "name", "count", "value", "total", "item", "print",
         "append", "select", "either", "loop", "result", "data", "index", "length", "first", "last"]

def record(i):
    """One record, as a Vyn line and as the same shape in Python. Its name
    comes from a pool of 5000, as a program's names repeat."""
    w = [random.choice(words) for _ in range(6)]
    name = random.randrange(5000)
    n1, n2 = random.randint(0, 1000000), random.randint(-5000, 5000)
    f = round(random.uniform(-1000, 1000), 3)
    s = "text %d %s" % (i, random.choice(words))
    vyn = '%s-%d: [%s %d %s %s "%s" [%s %d %s] %s %s]\n' % (
        words[name % 20], name, w[1], n1, w[2], repr(f), s, w[3], n2, w[4], w[5], repr(f * 2))
    py = '%s_%d = [%s, %d, %s, %s, "%s", [%s, %d, %s], %s, %s]\n' % (
        words[name % 20], name, w[1], n1, w[2], repr(f), s, w[3], n2, w[4], w[5], repr(f * 2))
    return vyn, py

def write(path, which):
    random.seed(19650218)
    out, n, i = [], 0, 0
    while n < size:
        line = record(i)[which]
        out.append(line)
        n += len(line)
        i += 1
    with open(path, "w") as f:
        f.write("".join(out))

write(sys.argv[2], 0)
write(sys.argv[3], 1)
PY

echo "sources: $(wc -c < "$work/source.vyn") bytes (Vyn), $(wc -c < "$work/source.py") bytes (Python)"
vyn_line=$("$build/bench/bench_lexer_bench" "$work/source.vyn" 5)
echo "$vyn_line"
py_line=$(python3 -c '
import ast, sys, time
src = open(sys.argv[1]).read()
best = 1e30
for _ in range(3):
    t = time.perf_counter()
    ast.parse(src)
    best = min(best, time.perf_counter() - t)
mb = len(src.encode()) / 1e6
print("python ast.parse: %.2f MB in %.4f s = %.1f MB/s (best of 3)" % (mb, best, mb / best))
' "$work/source.py")
echo "$py_line"
vyn_rate=$(echo "$vyn_line" | sed 's/.*= \([0-9.]*\) MB\/s.*/\1/')
py_rate=$(echo "$py_line" | sed 's/.*= \([0-9.]*\) MB\/s.*/\1/')
python3 -c 'import sys; v, p = float(sys.argv[1]), float(sys.argv[2]); print("ratio: transcode is %.2fx the speed of ast.parse" % (v / p))' "$vyn_rate" "$py_rate"
