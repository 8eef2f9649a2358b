#!/bin/sh
# write-clipboard hands text to the terminal with OSC 52 when standard
# output is a terminal (run under script(1) for a pseudo-terminal), and
# writes nothing extra when it is redirected.
vyn="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vynclip.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
printf 'Vyn []\nwrite-clipboard "h\303\251llo"\nwrite-clipboard [%%a.txt]\nprint "done"\n' >"$tmp/clip.vyn"
fail=0
script -qec "\"$vyn\" \"$tmp/clip.vyn\"" /dev/null >"$tmp/tty.out" 2>&1 </dev/null
# aMOpbGxv is the base-64 form of the UTF-8 text.
count=$(grep -c "$(printf '\033]52;c;aMOpbGxv\007')" "$tmp/tty.out")
[ "$count" -eq 1 ] || { echo "FAIL: one OSC 52 sequence for the text expected, found $count"; od -c "$tmp/tty.out" | head; fail=1; }
grep -q done "$tmp/tty.out" || { echo "FAIL: the script did not run"; fail=1; }
out=$("$vyn" "$tmp/clip.vyn" 2>&1)
[ "$out" = "done" ] || { echo "FAIL: redirected output holds more than the script printed: $out"; fail=1; }
exit $fail
