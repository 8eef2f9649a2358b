#!/bin/sh
# The directory routines against a real folder: create-dir, exists?,
# set-current-dir and system/options/path, cleaned up afterwards.
vyn="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vyndirs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/t.vyn" <<'VYN'
Vyn []
base: append to file! get-env "VYN_TEST_DIR" "/"
here: get-current-dir
d: append copy base "new/"
print ["create" mold try [create-dir d exists? d]]
print ["again" select try [create-dir d] 'id]
print ["enter" mold try [set-current-dir d  get-current-dir = to string! d]]
set-current-dir to file! here
print ["path" mold try [system/options/path: d  get-current-dir = to string! d]]
system/options/path: to file! here
print ["back" get-current-dir = here]
VYN
out=$(VYN_TEST_DIR="$tmp" "$vyn" "$tmp/t.vyn" 2>&1)
expected='create true
again no-create
enter true
path true
back true'
fail=0
[ "$out" = "$expected" ] || { echo "FAIL: got:"; echo "$out"; fail=1; }
[ -d "$tmp/new" ] || { echo "FAIL: the folder was not made"; fail=1; }
exit $fail
