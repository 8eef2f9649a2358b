#!/bin/sh
# Installs what building and testing Vyn needs on Debian.
exec "$(dirname "$0")/apt-install.sh" g++ cmake ninja-build libgtest-dev clang libclang-rt-14-dev libssl-dev zlib1g-dev libcurl4-openssl-dev \
  libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev pkg-config imagemagick tmux
