#!/bin/sh
# Vynbin save/load of a 1,000,000-value block next to Python 3.11's pickle
# dumps/loads of the equivalent list (best of 5 rounds each, milliseconds).
#   bench/vynbin.sh            after a Release build in build/
cd "$(dirname "$0")/.." || exit 1
PY=/usr/bin/python3.11
BENCH=${BENCH:-./build/bench/bench_vynbin_bench}
[ -x "$BENCH" ] || { echo "$BENCH missing: build first"; exit 1; }
"$BENCH" > /tmp/vynbin_bench.$$
"$PY" - > /tmp/pickle_bench.$$ <<'PYEOF'
import pickle, time
def best(f):
    b = 1e300
    for _ in range(5):
        t = time.perf_counter(); f(); b = min(b, (time.perf_counter() - t) * 1000)
    return b
cases = {
    "ints": list(range(1000000)),
    "mixed": [i if i % 3 == 0 else (i * 0.5 if i % 3 == 1 else "s" + str(i % 100)) for i in range(1000000)],
}
for name, data in cases.items():
    blob = pickle.dumps(data)
    print(name, "save_ms %.1f load_ms %.1f bytes %d" % (best(lambda: pickle.dumps(data)), best(lambda: pickle.loads(blob)), len(blob)))
PYEOF
printf '%-6s %12s %12s %8s %12s %12s %8s\n' case vyn-save py-save ratio vyn-load py-load ratio
join /tmp/vynbin_bench.$$ /tmp/pickle_bench.$$ | awk '{printf "%-6s %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f\n", $1, $3, $9, $3/$9, $5, $11, $5/$11}'
rm -f /tmp/vynbin_bench.$$ /tmp/pickle_bench.$$
