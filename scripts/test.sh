#!/usr/bin/env bash
# Every check of the project, in order: the test suite of the normal build, the same suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer, the suite under valgrind memcheck, and a
# one-minute run of every fuzz target on its seed corpus. Run scripts/setup.sh first (the
# README's test command does).
set -euo pipefail
cd "$(dirname "$0")/.."

ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/test_sanitized.sh
scripts/test_valgrind.sh
# At most a minute per target, and at most 20000 inputs from seed 1, which were run clean
# before this was committed: CI repeats a prefix of that run.
ZARNO_FUZZ_SEED=1 ZARNO_FUZZ_RUNS=20000 scripts/fuzz.sh 60
echo "test: every suite passed (normal, sanitized, valgrind, fuzz)"
