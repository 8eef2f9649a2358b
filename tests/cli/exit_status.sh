#!/bin/sh
# A script's exit status: 0 when it ends normally, -2 (254) when an error
# nothing caught ends it.
vyn="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vynexit.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
printf 'Vyn []\nprint 1\n' >"$tmp/ok.vyn"
printf 'Vyn []\nprint 1\nno-such-word\nprint 2\n' >"$tmp/bad.vyn"
fail=0
"$vyn" "$tmp/ok.vyn" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: normal end gave $rc"; fail=1; }
out=$("$vyn" "$tmp/bad.vyn" 2>&1); rc=$?
[ "$rc" -eq 254 ] || { echo "FAIL: uncaught error gave $rc"; fail=1; }
echo "$out" | grep -q "no-such-word has no value" || { echo "FAIL: error text missing: $out"; fail=1; }
echo "$out" | grep -q "^2$" && { echo "FAIL: ran past the error"; fail=1; }
exit $fail
