#!/bin/sh
# Installs, from Debian's packages, the interpreters and tools that
# bench/run.sh compares Vyn with: python3.11, lua5.4, tcl8.6, plus GNU time
# (for peak memory) and bc.
exec "$(dirname "$0")/../scripts/apt-install.sh" python3.11 lua5.4 tcl8.6 time bc
