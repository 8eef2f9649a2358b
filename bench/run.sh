#!/bin/sh
# Vyn side by side with Python 3.11, Lua 5.4 and Tcl 8.6 on the same programs.
#
#   bench/setup.sh               once: installs the other interpreters and GNU
#                                time from Debian's packages
#   ./scripts/build.sh           a Release build of vyn in build/
#   bench/run.sh                 every program
#   bench/run.sh call3 sieve     only these
#   RUNS=9 bench/run.sh          runs per program and language (default 5)
#   VYN=path/to/vyn bench/run.sh another vyn
#
# A program is bench/programs/NAME.{vyn,py,lua,tcl}: one algorithm written
# plainly in each language, printing the same result. Every language runs a
# program RUNS times, the languages taking turns so that a busy spell of the
# machine falls on all of them alike; a time is the median wall-clock seconds.
# Lower ratios are better for Vyn. A program whose output differs from
# Python's is marked MISMATCH and the outputs are shown; a non-zero exit is
# marked FAILED. The mem_* programs also get a table of peak resident memory
# (median max RSS in MB, from GNU time).
#
# Python is Debian's /usr/bin/python3.11 on purpose: the python3 first on PATH
# may be another build (pyenv, a venv) with other optimisations.
cd "$(dirname "$0")/.." || exit 1
VYN=${VYN:-./build/vyn}
PY=/usr/bin/python3.11
LUA=/usr/bin/lua5.4
TCL=/usr/bin/tclsh8.6
GNUTIME=/usr/bin/time
RUNS=${RUNS:-5}
ALL="fib loop sort strings objects records methods call3 closures funcmake strbuild strjoin strsearch strequal strcase sieve sieve_paths blocksum collatz histogram floatloop map_lookup hash_find mem_ints mem_strings setops parse_tokens parse_fields"

for tool in "$PY" "$LUA" "$TCL" "$GNUTIME"; do
  [ -x "$tool" ] || { echo "$tool missing: run bench/setup.sh"; exit 1; }
done
[ -x "$VYN" ] || { echo "$VYN missing: run ./scripts/build.sh"; exit 1; }
if [ "$VYN" = ./build/vyn ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' build/CMakeCache.txt 2>/dev/null; then
  echo "warning: build/ is not a Release build; the times say little"
fi

programs=${*:-$ALL}
for p in $programs; do
  for ext in vyn py lua tcl; do
    [ -f "bench/programs/$p.$ext" ] || { echo "bench/programs/$p.$ext missing"; exit 1; }
  done
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

interp() { # language -> interpreter
  case $1 in vyn) echo "$VYN" ;; py) echo "$PY" ;; lua) echo "$LUA" ;; tcl) echo "$TCL" ;; esac
}

median() { # file of numbers -> median
  sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs one program once in one language, adding its seconds and max RSS (KB)
# to the language's lists; the first run's output is kept for the check.
run_once() { # program language run
  d="$tmp/$1"
  s=$(date +%s.%N)
  "$GNUTIME" -f %M -o "$d/rss" "$(interp "$2")" "bench/programs/$1.$2" >"$d/out" 2>"$d/err"
  rc=$?
  e=$(date +%s.%N)
  echo "$s $e" | awk '{ printf "%.6f\n", $2 - $1 }' >>"$d/time.$2"
  tail -n 1 "$d/rss" >>"$d/rss.$2"
  [ "$rc" -eq 0 ] || echo "$2 exit $rc: $(head -c 300 "$d/err")" >>"$d/failed"
  [ "$3" -eq 1 ] && cat "$d/out" "$d/err" >"$d/first.$2"
}

echo "runs: $RUNS per program and language, median seconds; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "python $("$PY" -c 'import platform; print(platform.python_version())'), $("$LUA" -v 2>&1 | cut -d' ' -f1-2), tcl $(echo 'puts [info patchlevel]' | "$TCL")"
printf "%-12s %8s %8s %8s %8s %8s %8s  %s\n" program vyn python lua tcl vyn/py vyn/lua check
for p in $programs; do
  mkdir "$tmp/$p"
  r=1
  while [ "$r" -le "$RUNS" ]; do
    for lang in vyn py lua tcl; do run_once "$p" "$lang" "$r"; done
    r=$((r + 1))
  done
  check=ok
  for lang in vyn lua tcl; do
    cmp -s "$tmp/$p/first.py" "$tmp/$p/first.$lang" || check=MISMATCH
  done
  [ -f "$tmp/$p/failed" ] && check=FAILED
  v=$(median "$tmp/$p/time.vyn"); y=$(median "$tmp/$p/time.py")
  l=$(median "$tmp/$p/time.lua"); t=$(median "$tmp/$p/time.tcl")
  echo "$p $v $y $l $t $check" |
    awk '{ printf "%-12s %8.3f %8.3f %8.3f %8.3f %8.2f %8.2f  %s\n", $1, $2, $3, $4, $5, $2 / $3, $2 / $4, $6 }'
  if [ "$check" != ok ]; then
    [ -f "$tmp/$p/failed" ] && sed 's/^/    /' "$tmp/$p/failed"
    for lang in vyn py lua tcl; do
      echo "    $lang printed:"; head -n 5 "$tmp/$p/first.$lang" | sed 's/^/      /'
    done
  fi
done

mem=""
for p in $programs; do
  case $p in mem_*) mem="$mem $p" ;; esac
done
if [ -n "$mem" ]; then
  echo
  echo "peak memory (median max RSS, MB)"
  printf "%-12s %8s %8s %8s %8s %8s %8s\n" program vyn python lua tcl vyn/py vyn/lua
  for p in $mem; do
    echo "$p $(median "$tmp/$p/rss.vyn") $(median "$tmp/$p/rss.py") $(median "$tmp/$p/rss.lua") $(median "$tmp/$p/rss.tcl")" |
      awk '{ printf "%-12s %8.1f %8.1f %8.1f %8.1f %8.2f %8.2f\n", $1, $2 / 1024, $3 / 1024, $4 / 1024, $5 / 1024, $2 / $3, $2 / $4 }'
  done
fi
