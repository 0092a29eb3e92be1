#!/usr/bin/env bash
# Builds the whole project and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++ -m32, gcc 12's i386 runtimes) in build-sanitize/ and runs every test there.
#
#   scripts/test_sanitized.sh              configure, build, run the whole suite
#   scripts/test_sanitized.sh -R FaultGuard   further arguments go to ctest
#
# g++, the compiler of every other build, so that the sanitized binaries are the same code with
# checks added. UBSan stops at the first finding (-fno-sanitize-recover): a test with undefined
# behaviour fails.
set -euo pipefail

cd "$(dirname "$0")/.."

# use_sigaltstack=0: the fault guard gives every thread that runs generated code an alternate
# signal stack of its own, made on the thread's first guarded run and unmapped when the thread
# ends, and keeps one that is already there. With the default the sanitizer installs a smaller
# stack of its own on every thread first; the guard would then never use its own stack, so its
# life cycle would go untested, and the tests that check it fail. The sanitizer copes with the
# guard's long jumps off its stack either way.
# Leak checking is on, and static initialisers may not use objects of other files before those
# are made.
export ASAN_OPTIONS="use_sigaltstack=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# System libraries' own leaks at exit are suppressed, each with its reason (scripts/lsan.supp).
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DZARNO_SANITIZE=ON -DZARNO_GUARD_PAGES=ON >/dev/null
# Sanitized compiles of the Qt code take about a gigabyte each: as many jobs as processors, but
# no more than the memory holds.
memory_jobs=$(( $(awk '/MemAvailable/ {print $2}' /proc/meminfo) / 1200000 ))
jobs=$(( memory_jobs < $(nproc) ? memory_jobs : $(nproc) ))
cmake --build build-sanitize -j"$(( jobs > 0 ? jobs : 1 ))"
ctest --test-dir build-sanitize --output-on-failure --timeout 300 -j"$(nproc)" "$@"
