#!/usr/bin/env bash
# Installs what is missing and builds the Debian package build-deb/yubisokukei_<version>_<arch>.deb
# (cmake --workflow --preset deb: a Release build, packed by CPack from the install rules).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --workflow --preset deb
