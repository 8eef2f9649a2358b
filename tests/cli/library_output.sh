#!/bin/sh
# What the library's printing functions write: ?? and probe lines, the
# clock line, and the reactivity traces and reports.
vyn="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vynout.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail=0

# expect NAME SCRIPT-BODY EXPECTED-OUTPUT
expect() {
  printf 'Vyn []\n%s\n' "$2" >"$tmp/t.vyn"
  out=$("$vyn" "$tmp/t.vyn" 2>&1)
  if [ "$out" != "$3" ]; then
    echo "FAIL: $1"
    echo "--- got:"; echo "$out"
    echo "--- expected:"; echo "$3"
    fail=1
  fi
}

expect "?? of a word" 'x: [1 2] ?? x' 'x: [1 2]'
expect "?? of a word without a value" '?? no-such-word' 'no-such-word: unset!'
expect "?? of a path" 'o: make object! [a: "s"] ?? o/a' 'o/a: "s"'
expect "probe keeps new lines" 'probe [1
2]' '[1
2]'
expect "probe answers its value" 'print 1 + probe 2' '2
3'

# The clock line: number, unit with its tab, the molded code; the number
# keeps three significant characters and its whole integer part.
printf 'Vyn []\nclock [loop 10 [1 + 2]]\nclock/times [1] 100\n' >"$tmp/c.vyn"
out=$("$vyn" "$tmp/c.vyn" 2>&1)
tab=$(printf '\t')
n=0
echo "$out" | while IFS= read -r line; do
  case "$line" in
    *"s$tab[loop 10 [1 + 2]]"|*"s$tab[1]") ;;
    *) echo "FAIL: clock line: $line"; exit 1 ;;
  esac
  num=${line%% *}
  digits=$(printf '%s' "$num" | tr -d '.')
  case "$num" in
    *.*) [ ${#digits} -le 3 ] || { echo "FAIL: clock number $num"; exit 1; } ;;
  esac
  case "$line" in
    "$num ms$tab"*|"$num μs$tab"*) ;;
    *) echo "FAIL: clock unit: $line"; exit 1 ;;
  esac
done || fail=1
[ "$(echo "$out" | wc -l)" -eq 2 ] || { echo "FAIL: clock lines: $out"; fail=1; }

# Reactivity (print joins the trace's values with spaces, a space before
# each line feed included): a failing reaction prints its error and the code, and the
# propagation goes on with the target set to none.
expect "a failing reaction is printed and goes on" 'a: reactor [x: 1]
t: reactor [k: 1 relate v: [k / a/x]]
log: copy []
react/later [append log a/x]
a/x: 0
print [mold t/v mold log]' '*** Math Error: attempt to divide by zero
*** Where: /
*** Near : k / a/x
*** Near: [k / a/x]
none [0]'
expect "no-react prints an error and answers none" 'print mold no-react [1 / 0]' '*** Math Error: attempt to divide by zero
*** Where: /
*** Near : 1 / 0
*** Near: [1 / 0]
none'
expect "dump-reactions" 'a: reactor [x: 1] b: reactor [y: 0]
react [b/y: a/x * 2]
react/link func [p q] [q/y: p/x] [a b]
t: reactor [k: 1 relate v: [k + 1]]
dump-reactions' '1:---
  Source: object [x]
   Field: x
  Action: [b/y: a/x * 2]
2:---
  Source: object [x]
   Field: x
  Action: func [p q][q/y: p/x]
    Args: [object [x: 1] object [y: 1]]
3:---
  Source: object [k v]
   Field: k
  Action: [k + 1]
  Target: v'
expect "dump-reactions of nothing" 'dump-reactions
a: reactor [x: 1] b: reactor [y: 0]
react [b/y: a/x]
no-react [dump-reactions]' '-- no reactions --
-- no reactions --'
tab=$(printf '\t')
expect "debug traces" 'a: reactor [x: 1]
system/reactivity/debug?: true
a/x: "s"
stop-reactor a
clear-reactions' "-- on-change event -- 
${tab}word : x 
${tab}old  : integer 
${tab}new  : string
-- reactivity: stopping, face: none /deep: false
-- reactivity: clear all"

# quit ends the process with its status, saving the console settings first
# when the console is set up. It ends through the boot routine quit-return.
printf 'Vyn []\nprint value? (quote quit-return)\n' >"$tmp/q.vyn"
if [ "$("$vyn" "$tmp/q.vyn")" = "true" ]; then
  status() { printf 'Vyn []\n%s\n' "$1" >"$tmp/q.vyn"; out=$("$vyn" "$tmp/q.vyn" 2>&1); rc=$?; }
  status 'print 1 quit print 2'
  [ "$rc" -eq 0 ] && [ "$out" = "1" ] || { echo "FAIL: quit: $rc $out"; fail=1; }
  status 'quit/return 3'
  [ "$rc" -eq 3 ] || { echo "FAIL: quit/return 3 gave $rc"; fail=1; }
  status 'halt'
  [ "$rc" -eq 0 ] || { echo "FAIL: halt gave $rc"; fail=1; }
  status '_save-cfg: does [print "saved"] system/console: make object! [size: 80x24] quit/return 4'
  [ "$rc" -eq 4 ] && [ "$out" = "saved" ] || { echo "FAIL: quit with a console: $rc $out"; fail=1; }
  status '_save-cfg: does [1 / 0] system/console: make object! [] quit/return 4 print "went on"'
  echo "$out" | grep -q "went on" || { echo "FAIL: a failed save must not end the process: $out"; fail=1; }
fi

exit $fail
