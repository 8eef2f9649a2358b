#!/bin/sh
# Hardware fault signals end the process as runtime errors with their codes;
# deep recursion ends in a language error, never in a signal; quit-return
# ends with its status (-2 as 254).
vyn="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vynfaults.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail=0

# signal, expected status, expected message
for row in "SEGV 32 segmentation fault" "BUS 34 Bus error" "FPE 33 FPU error" "ILL 17 illegal instruction"; do
  set -- $row
  sig=$1; code=$2; shift 2; msg="$*"
  # The console waits on its input while the signal comes.
  rm -f "$tmp/in" "$tmp/out"
  mkfifo "$tmp/in"
  "$vyn" <"$tmp/in" >"$tmp/out" 2>&1 &
  pid=$!
  exec 3>"$tmp/in"  # the console's input stays open
  # Wait for the banner: the handlers are in place by then.
  n=0
  while ! grep -q "Type HELP" "$tmp/out" 2>/dev/null && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
  kill -"$sig" "$pid"
  wait "$pid"; rc=$?
  exec 3>&-
  [ "$rc" -eq "$code" ] || { echo "FAIL: SIG$sig gave status $rc"; fail=1; }
  grep -q "^\*\*\* Runtime Error $code: $msg$" "$tmp/out" || { echo "FAIL: SIG$sig printed:"; cat "$tmp/out"; fail=1; }
  grep -q '^\*\*\* at: [0-9A-F]\{8\}h$' "$tmp/out" || { echo "FAIL: SIG$sig has no address line"; fail=1; }
done

# Deep recursion: the language's stack-overflow error, which ends the
# script as any uncaught error does (status 1).
printf 'Vyn []\nf: func [] [f]\nf\n' >"$tmp/deep.vyn"
out=$("$vyn" "$tmp/deep.vyn" 2>&1); rc=$?
[ "$rc" -eq 1 ] || { echo "FAIL: deep recursion gave status $rc"; fail=1; }
echo "$out" | grep -q '^\*\*\* Internal Error: stack overflow$' || { echo "FAIL: deep recursion printed: $out"; fail=1; }

# Deep nesting in C++ walks: caught as language errors, the script goes on.
cat >"$tmp/nest.vyn" <<'VYN'
Vyn []
b: copy [] loop 200000 [b: reduce [b]]
print error? try [mold b]
print error? try [copy/deep b]
print "end"
VYN
out=$("$vyn" "$tmp/nest.vyn" 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "$(printf 'true\ntrue\nend')" ] || { echo "FAIL: deep nesting gave $rc: $out"; fail=1; }

# quit-return: the status as given, -2 as 254, output flushed first.
for row in "0 0" "3 3" "-2 254" "255 255"; do
  set -- $row
  printf 'Vyn []\nprin "x"\nquit-return %s\nprint "after"\n' "$1" >"$tmp/q.vyn"
  out=$("$vyn" "$tmp/q.vyn" 2>&1); rc=$?
  [ "$rc" -eq "$2" ] || { echo "FAIL: quit-return $1 gave status $rc"; fail=1; }
  [ "$out" = "x" ] || { echo "FAIL: quit-return $1 printed: $out"; fail=1; }
done
exit $fail
