#!/bin/sh
# Runs one Vyn-level test file with the assertion helpers: run.sh VYN FILE
set -e
vyn="$1"; file="$2"
tmp=$(mktemp "${TMPDIR:-/tmp}/vyntest.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
  echo 'Vyn [Title: "test"]'
  cat "$(dirname "$0")/lib/assert.vyn"
  # the test file without its header line
  sed '1{/^Vyn *\[/d}' "$file"
  echo
  echo 'report'
} >"$tmp"
rc=0
out=$("$vyn" "$tmp" 2>&1) || rc=$?
echo "$out"
# A sanitizer report or a crash after the last check still fails the file.
[ "$rc" -eq 0 ] && echo "$out" | grep -q "^[0-9][0-9]* passed, 0 failed$" && ! echo "$out" | grep -q '^\*\*\* '
