#!/bin/sh
# A script's exit status: 0 when it ends normally, 1 when it ends in an
# error (printed), or when it cannot be run at all.
vyn="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vynexit.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
printf 'Vyn []\nprint 1\n' >"$tmp/ok.vyn"
printf 'Vyn []\nprint 1\nno-such-word\nprint 2\n' >"$tmp/bad.vyn"
fail=0
"$vyn" "$tmp/ok.vyn" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: normal end gave $rc"; fail=1; }
out=$("$vyn" "$tmp/bad.vyn" 2>&1); rc=$?
[ "$rc" -eq 1 ] || { echo "FAIL: uncaught error gave $rc"; fail=1; }
echo "$out" | grep -q "no-such-word has no value" || { echo "FAIL: error text missing: $out"; fail=1; }
echo "$out" | grep -q "^2$" && { echo "FAIL: ran past the error"; fail=1; }
# Scripts that cannot run: each prints its error and ends with status 1.
printf 'Vyn [' >"$tmp/open.vyn"
printf 'print 1\n' >"$tmp/nohdr.vyn"
printf 'Vyn/System [] print 1\n' >"$tmp/notprog.vyn"
for case in "open.vyn:missing" "nohdr.vyn:Vyn header not found!" "notprog.vyn:requires compilation!" \
            "no-such.vyn:cannot open" ".:cannot open"; do
  f=${case%%:*}; want=${case#*:}
  out=$("$vyn" "$tmp/$f" </dev/null 2>&1); rc=$?
  [ "$rc" -eq 1 ] || { echo "FAIL: $f gave $rc"; fail=1; }
  echo "$out" | grep -q "$want" || { echo "FAIL: $f: no '$want' in: $out"; fail=1; }
done
# Arguments after the script are its own; switches before it are the console's.
printf 'Vyn []\nprint mold system/options/args\nprint mold system/script/args\n' >"$tmp/args.vyn"
out=$("$vyn" --catch "$tmp/args.vyn" a "b c" </dev/null 2>&1)
[ "$out" = '["a" "b c"]
{a "b c"}' ] || { echo "FAIL: script arguments: $out"; fail=1; }
exit $fail
