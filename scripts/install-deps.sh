#!/bin/sh
# Installs what building and testing Vyn needs on Debian.
exec "$(dirname "$0")/apt-install.sh" g++ cmake ninja-build libgtest-dev clang libclang-rt-14-dev tmux
