#!/bin/sh
# What system takes from the process: the cache folder from the XDG
# variables or the home, the script's arguments as typed in
# system/script/args, the current directory in system/options/path.
vyn=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vynenv.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
printf 'Vyn []\nprint mold system/options/cache\nprint system/script/args\nprint mold system/options/path\n' >"$tmp/s.vyn"
fail=0
check() {  # name, expected, actual
  [ "$2" = "$3" ] || { echo "FAIL: $1: expected [$2] got [$3]"; fail=1; }
}
out=$(cd "$tmp" && XDG_CACHE_HOME=/x/cache HOME=/h "$vyn" s.vyn)
check "XDG cache" "%/x/cache/vyn/" "$(echo "$out" | sed -n 1p)"
check "no arguments after the script" "" "$(echo "$out" | sed -n 2p)"
check "current directory" "%$(cd "$tmp" && pwd -P)/" "$(echo "$out" | sed -n 3p)"
out=$(cd "$tmp" && env -u XDG_CACHE_HOME HOME=/h "$vyn" s.vyn)
check "home cache" "%/h/.cache/vyn/" "$(echo "$out" | sed -n 1p)"
out=$(cd "$tmp" && XDG_CACHE_HOME=relative HOME=/h "$vyn" s.vyn)
check "a relative XDG folder is ignored" "%/h/.cache/vyn/" "$(echo "$out" | sed -n 1p)"
out=$(cd "$tmp" && "$vyn" s.vyn "a b" 'q"x')
check "arguments with spaces and quotes" "\"a b\" \"q\\\"x\"" "$(echo "$out" | sed -n 2p)"
exit $fail
