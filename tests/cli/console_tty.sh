#!/bin/sh
# The console on a real terminal: each case starts vyn in a tmux pane of its
# own (a private tmux server), types keys and reads the screen back.
# Usage: console_tty.sh VYN
vyn=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
command -v tmux >/dev/null 2>&1 || { echo "tmux is missing"; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vyntty.XXXXXX")
sock="vyntest$$"
T="tmux -L $sock -f /dev/null"
# Each pane gets a server of its own: a new session on a server that is
# still going down fails with "server exited unexpectedly".
n=0
fresh_server() {
  $T kill-server 2>/dev/null
  n=$((n + 1))
  T="tmux -L $sock-$n -f /dev/null"
}
cleanup() { $T kill-server 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
fail=0

# Starts the console in a fresh pane, in the folder $tmp/work, with its
# settings under $tmp/cfg; the status goes to $tmp/status when it ends.
start() {
  fresh_server
  rm -f "$tmp/status"
  $T new-session -d -x 80 -y 30 -c "$tmp/work" \
    "XDG_CONFIG_HOME='$tmp/cfg' '$vyn'; echo \$? >'$tmp/status'; sleep 60"
  wait_for '^>> ' || { echo "FAIL: no prompt:"; screen; exit 1; }
}
screen() { $T capture-pane -p -J 2>/dev/null; }
# Waits (up to 5 s) until the screen shows a line matching the pattern.
wait_for() {
  i=0
  while [ $i -lt 50 ]; do
    screen | grep -q -- "$1" && return 0
    sleep 0.1; i=$((i + 1))
  done
  return 1
}
expect() {  # expect NAME PATTERN
  if ! wait_for "$2"; then
    echo "FAIL: $1: no line matching '$2' in:"; screen; fail=1
  fi
}
expect_no() {  # expect_no NAME PATTERN (after the screen has settled)
  sleep 0.3
  if screen | grep -q -- "$2"; then echo "FAIL: $1: '$2' shown:"; screen; fail=1; fi
}
halts() {  # halts NAME CODE CHECK PATTERN: Ctrl-C stops CODE, then CHECK shows PATTERN
  $T send-keys "$2" Enter
  sleep 0.4
  $T send-keys C-c
  expect "$1" '(halted)$'
  $T send-keys "$3" Enter
  expect "after $1" "$4"
}
ended() {  # ended NAME STATUS
  i=0
  while [ $i -lt 50 ] && [ ! -s "$tmp/status" ]; do sleep 0.1; i=$((i + 1)); done
  st=$(cat "$tmp/status" 2>/dev/null)
  [ "$st" = "$2" ] || { echo "FAIL: $1: status '$st', expected $2"; screen; fail=1; }
}

mkdir -p "$tmp/work/sub"
: >"$tmp/work/alpha-one.txt"; : >"$tmp/work/alpha-two.txt"; : >"$tmp/work/beta.txt"

# Editing keys: arrows move within the line instead of inserting their
# sequences, Home/End/Backspace/Delete edit where the cursor is.
start
$T send-keys 'abc' Left Left 'X' End 'Y' Home 'Z' Delete Enter
expect "arrows and Home/End" '^\*\*\* Script Error: ZXbcY has no value'
$T send-keys '1 + 22' BSpace Enter
expect "backspace" '^== 3$'
# History, newest first: Up twice reaches the older line, Down comes back.
$T send-keys Up Up Down Enter
expect "history" '^>> 1 + 2$'
# An open block continues with its cue; the closing line runs it.
$T send-keys '[1 2' Enter
expect "block cue" '^\[    $'
$T send-keys '3]' Enter
expect "block run" '^== \[1 2$'
# A lone closer is an error, not a continuation: the next line runs.
$T send-keys ']' Enter
expect "lone closer" 'missing \[ at \]'
$T send-keys 'print "after"' Enter
expect "after the closer" '^after$'
# An open brace string goes on over the next line.
$T send-keys 'x: {multi' Enter 'line}' Enter
expect "open string" '^== "multi^/line"$'
# Escape drops what was typed.
$T send-keys 'print "no"' Escape
expect "escape" '^(escape)$'
# A line longer than the terminal's canonical limit of 4095 bytes.
long=$(head -c 5000 /dev/zero | tr '\0' 'a')
$T send-keys "length? \"$long\"" Enter
expect "long line" '^== 5000$'
# Ctrl-C stops an evaluation and the console goes on.
halts "halt" 'forever [1]' 'print "still here"' '^still here$'
# Ctrl-D at an empty prompt ends the console with status 0, its history
# saved in a private settings file.
$T send-keys C-d
ended "ctrl-d" 0
cfg="$tmp/cfg/vyn/console-cfg.vyn"
if [ -f "$cfg" ]; then
  mode=$(stat -c %a "$cfg")
  [ "$mode" = 600 ] || { echo "FAIL: settings mode $mode"; fail=1; }
  grep -q 'still here' "$cfg" || { echo "FAIL: history not saved:"; cat "$cfg"; fail=1; }
  grep -q 'buffer-lines: 10000' "$cfg" || { echo "FAIL: buffer-lines not saved"; fail=1; }
  ls "$tmp/cfg/vyn" | grep -v '^console-cfg.vyn$' && { echo "FAIL: temporary file left"; fail=1; }
else
  echo "FAIL: no settings file"; fail=1
fi

# The saved history is there at the next start.
start
$T send-keys Up Enter
expect "history kept" '^still here$'

# TAB: one candidate completes in place; several are listed and the next
# prompt starts with their common part.
$T send-keys 'print %be' Tab Enter
expect "one file" '^beta.txt$'
$T send-keys '%al' Tab
expect "candidates" 'alpha-one.txt alpha-two.txt'
expect "common part" '^>> %alpha-$'
$T send-keys 'two.txt' Enter
expect "completed" '^== %alpha-two.txt$'
$T send-keys 'length? "a' Tab 'b"' Enter
expect "tab inserted" '^== 3$'
# Ctrl-C at the prompt ends the console.
$T send-keys C-c
ended "ctrl-c at the prompt" 0

# A folder for settings that cannot be made: the console runs without.
fresh_server
: >"$tmp/cfgfile"
rm -f "$tmp/status"
$T new-session -d -x 80 -y 30 -c "$tmp/work" \
  "XDG_CONFIG_HOME='$tmp/cfgfile' '$vyn'; echo \$? >'$tmp/status'; sleep 60"
expect "no settings folder" '^>> '
$T send-keys '1 + 1' Enter
expect "runs without settings" '^== 2$'
$T send-keys C-d
ended "no settings folder" 0

# Ctrl-C stops a long recursion of a function whose calls have no frame.
start
halts "halt in a recursion" 'fz: func [n] [either n < 2 [n] [(fz n - 1) + (fz n - 2)]] fz 3 fz 60' \
  'print fz 10' '^55$'
$T send-keys C-d
ended "after the recursion" 0

exit $fail
