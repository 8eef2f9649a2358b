#!/bin/sh
# Runs the same programs in Vyn, Python 3 and Tcl 8.6 and prints the time
# of each and the ratios Vyn/Python and Vyn/Tcl (lower is better).
# Needs a Release build in build/ (./scripts/build.sh) and python3, tclsh.
cd "$(dirname "$0")/.."
VYN=${VYN:-./build/vyn}
command -v tclsh >/dev/null || { echo "tclsh missing: apt-get install tcl8.6"; exit 1; }
secs() { # command... -> seconds (best of 3)
  best=""
  for r in 1 2 3; do
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
printf "%-10s %9s %9s %9s %10s %10s\n" program vyn python tcl vyn/py vyn/tcl
for p in fib loop sort strings objects; do
  v=$(secs "$VYN" bench/programs/$p.vyn)
  y=$(secs python3 bench/programs/$p.py)
  t=$(secs tclsh bench/programs/$p.tcl)
  printf "%-10s %9.3f %9.3f %9.3f %10.2f %10.2f\n" "$p" "$v" "$y" "$t" \
    "$(echo "$v / $y" | bc -l)" "$(echo "$v / $t" | bc -l)"
done
