#!/bin/sh
# Fails when a source file includes a header from a floor above its own.
# Floors, lowest first: platform, runtime, datatypes, engine, services,
# boot/console/library, view (view/terminal stands on view).
cd "$(dirname "$0")/.."
floor() {
  case "$1" in
    platform/*) echo 0 ;; runtime/*) echo 1 ;; datatypes/*) echo 2 ;; engine/*) echo 3 ;;
    services/*) echo 4 ;; boot/*|console/*|library/*) echo 5 ;; view/*) echo 6 ;; *) echo "" ;;
  esac
}
bad=0
for f in $(find platform runtime datatypes engine services boot console library view \
             -name '*.h' -o -name '*.cpp' -o -name '*.def' 2>/dev/null); do
  mine=$(floor "$f")
  for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f"); do
    theirs=$(floor "$inc")
    [ -z "$theirs" ] && continue
    if [ "$theirs" -gt "$mine" ]; then
      echo "$f includes $inc (a higher floor)"
      bad=1
    fi
  done
done
[ $bad -eq 0 ] && echo "floors: every include points down"
exit $bad
