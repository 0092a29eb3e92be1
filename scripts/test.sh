#!/usr/bin/env bash
# Every check of the project, in order: the test suite built with guard pages in build-test/,
# the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, the suite of
# build-test/ under valgrind memcheck, and a one-minute run of every fuzz target on its seed
# corpus. Run scripts/setup.sh first (the README's test command does): it installs what is
# missing and builds build/, the program a user runs, which has no guard pages.
set -euo pipefail
cd "$(dirname "$0")/.."

# Guard pages put every image surface and frame copy right before an inaccessible page, so a
# stray access by generated code faults in the test that caused it.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNO_GUARD_PAGES=ON >/dev/null
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
scripts/test_sanitized.sh
ZARNO_BUILD_DIR=build-test scripts/test_valgrind.sh
# At most a minute per target, and at most 20000 inputs from seed 1, which were run clean
# before this was committed: CI repeats a prefix of that run.
ZARNO_FUZZ_SEED=1 ZARNO_FUZZ_RUNS=20000 scripts/fuzz.sh 60
echo "test: every suite passed (guard pages, sanitized, valgrind, fuzz)"
