#!/bin/sh
# The console reading redirected standard input: no prompt, lines gathered
# while delimiters stay open, results and errors as the console prints
# them, status 0 at the end of the input. Usage: console_input.sh VYN
vyn=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vyninput.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME="$tmp/cfg"
fail=0

# run NAME INPUT EXPECTED: the output after the banner's three lines.
run() {
  printf '%b' "$2" >"$tmp/in"
  out=$("$vyn" <"$tmp/in" 2>&1); rc=$?
  # Whether the call stack is shown depends on the trace option; trailing
  # blanks are left out of the comparison.
  body=$(printf '%s\n' "$out" | tail -n +4 | grep -v '^\*\*\* Stack:' | sed 's/ *$//')
  if [ "$rc" -ne 0 ]; then echo "FAIL: $1: status $rc"; fail=1; fi
  want=$(printf '%b\n' "$3" | sed 's/ *$//')
  if [ "$body" != "$want" ]; then
    printf 'FAIL: %s\n--- got\n%s\n--- expected\n%b\n' "$1" "$body" "$3"; fail=1
  fi
}

run "result and unset" '1 + 2\nprint "x"\n' '== 3\nx'
run "empty lines at the top are ignored" '\n\n7\n' '== 7'
run "open block continues" '[1\n2]\n' '== [1\n2]'
run "mismatched closer runs at once" '[1 2)\n9\n' \
  '*** Syntax Error: (line 1) missing ] at )\n*** Where: transcode\n*** Near : "[1 2)" \n\n== 9'
run "lone closers do not continue" ']\n)\n5\n' \
  '*** Syntax Error: (line 1) missing [ at ]\n*** Where: transcode\n*** Near : "]" \n\n*** Syntax Error: (line 1) missing ( at )\n*** Where: transcode\n*** Near : ")" \n\n== 5'
run "open brace string continues" 'x: {multi\nline}\n' '== "multi^/line"'
run "one-line string does not continue" '"abc\n4\n' \
  '*** Syntax Error: (line 1) invalid string at "abc\n*** Where: transcode\n*** Near : {"abc} \n\n== 4'
run "tag, binary and raw string continue" '<a\nb>\n#{01\n02}\n%%{x\n}%%\n' '== <a\nb>\n== #{0102}\n== "x^/"'
run "paren in a path continues" 'b: [c 1] b/(\n1)\n' '== c'
run "empty line while gathering" '[1\n\n2]\n' '== [1\n2]'
run "escape drops the gathered input" '[1\n2\033\nprint "ok"\n' '(escape)\nok'
# Each syntax error shows its own input, not an earlier one's.
run "near of the current input" '(1 2]\n[3 4)\n' \
  '*** Syntax Error: (line 1) missing ) at ]\n*** Where: transcode\n*** Near : "(1 2]" \n\n*** Syntax Error: (line 1) missing ] at )\n*** Where: transcode\n*** Near : "[3 4)" \n'
run "errors do not end the console" '1 / 0\nprint "on"\n' \
  '*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : 1 / 0 \n\non'
run "exits stop at the console" 'break\nreturn 1\nthrow 3\nprint "on"\n' \
  '*** Throw Error: no loop to break\n*** Where: break\n*** Near : break \n\n*** Throw Error: return or exit not in function\n*** Where: return\n*** Near : return 1 \n\n*** Throw Error: no catch for throw: 3\n*** Where: do\n*** Near : throw 3 \n\non'
run "long result is cut" 'append/dup copy "" "x" 100\n' \
  "== {$(head -c 72 /dev/zero | tr '\0' 'x')..."
run "result prefix that is not a string" 'system/console/result: 1\n2\n' 'none 1\nnone 2'
run "CR LF lines and a last line without LF" '1 + 1\r\n2 + 2' '== 2\n== 4'
run "UTF-8 in and out" 'print "h\303\251llo \342\202\254"\n' 'héllo €'

# The end of the input ends the console even with input still open.
printf '[1 2\n' >"$tmp/in"
"$vyn" <"$tmp/in" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: open input at the end: status $rc"; fail=1; }

# No history is kept from redirected input, and nothing is written.
[ -e "$tmp/cfg/vyn/console-cfg.vyn" ] && { echo "FAIL: settings written from redirected input"; fail=1; }

# quit ends with its status; q is quit.
printf 'print 1\nquit/return 3\nprint 2\n' >"$tmp/in"
out=$("$vyn" <"$tmp/in" 2>&1); rc=$?
[ "$rc" -eq 3 ] || { echo "FAIL: quit/return 3 gave $rc"; fail=1; }
echo "$out" | grep -q '^2$' && { echo "FAIL: ran past quit"; fail=1; }
printf 'q\nprint 2\n' >"$tmp/in"
out=$("$vyn" <"$tmp/in" 2>&1); rc=$?
[ "$rc" -eq 0 ] && ! echo "$out" | grep -q '^2$' || { echo "FAIL: q gave $rc: $out"; fail=1; }

# A script run with --catch goes on into the console without the banner.
printf 'Vyn []\nx: 41\n' >"$tmp/s.vyn"
out=$(printf 'x + 1\n' | "$vyn" --catch "$tmp/s.vyn" 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "== 42" ] || { echo "FAIL: --catch: $rc: $out"; fail=1; }
# A script named after "--" may begin with "--".
printf 'Vyn []\nprint "dashed"\n' >"$tmp/--odd.vyn"
out=$(cd "$tmp" && "$vyn" -- --odd.vyn </dev/null 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "dashed" ] || { echo "FAIL: -- before the script: $rc: $out"; fail=1; }

exit $fail
