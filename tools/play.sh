#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it. The best record is kept in
# build/kiroku.dat, beside the executable.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target yubisokukei
exec build/yubisokukei
