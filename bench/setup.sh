#!/bin/sh
# Installs, from Debian's packages, the interpreters and tools that
# bench/run.sh compares Vyn with: python3.11, lua5.4, tcl8.6, plus GNU time
# (for peak memory) and bc. Runs apt-get as root, through sudo otherwise.
set -e
PKGS="python3.11 lua5.4 tcl8.6 time bc"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
