#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test; then
# builds again with AddressSanitizer (leak checking on) and UndefinedBehaviorSanitizer and
# runs them again; then fuzzes the number reading and the record reader for a minute each.
# Under CI (or with OTHER_RELEASE_TEST=1) it last runs itself again in a fresh root of the other
# supported Debian release: 13 on a Debian 12 machine, 12 on a Debian 13 one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step says how long it took, for docs/testing.md's account of where the time goes.
step_start=$SECONDS
took() { echo "== $1 took $((SECONDS - step_start)) s"; step_start=$SECONDS; }

tools/install-deps.sh
took "Installing"

jobs=$(nproc)

# A rebuild of what was compiled before (another checkout, a build folder made anew) comes from
# ccache's store in ~/.cache/ccache; a machine with nothing cached compiles as without it.
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=)
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

echo "== Build and test (warnings as errors)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
    "${launcher[@]}" >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"
took "The build and its tests"

echo "== Build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWARNINGS_AS_ERRORS=ON -DSANITIZE=ON \
    "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
# The screen-reader test compares speech step by step; at the sanitizers' pace Orca 48 also
# speaks the main window that the focus passes through while the master's window opens. It
# runs on the build above, and the accessibility test covers the same code here.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -E '^e2e_screen_reader$'
took "The sanitizer build and its tests"


echo "== Fuzz the number reading and the record file's first line"
tools/fuzz.sh
took "Fuzzing"

if [[ (-n ${CI:-} || ${OTHER_RELEASE_TEST:-} == 1) && -z ${IN_RELEASE_ROOT:-} ]]; then
    case $(. /etc/os-release && echo "$VERSION_ID") in
    12) other=13 ;;
    13) other=12 ;;
    *) other= ;;
    esac
    if [[ -n $other ]]; then
        echo "== The same tests in a fresh Debian $other root"
        start=$SECONDS
        tools/release-root.sh "$other" tools/test.sh
        echo "== Debian $other: passed in $((SECONDS - start)) s"
    fi
fi
