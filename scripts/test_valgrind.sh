#!/usr/bin/env bash
# Runs every test executable of the normal build under valgrind memcheck, all at once, and fails
# when any of them fails or memcheck finds an error or a definite leak. Each executable's log is
# kept; the logs of those that failed are printed.
#
#   scripts/test_valgrind.sh            brings build/ up to date, then runs
#   ZARNO_BUILD_DIR=other scripts/test_valgrind.sh
#
# Needs valgrind and, for the i386 C library's symbols, libc6-dbg:i386.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${ZARNO_BUILD_DIR:-build}
if [ ! -d "$build" ]; then
  echo "test_valgrind: no $build/; run scripts/setup.sh first" >&2
  exit 2
fi
cmake --build "$build" >/dev/null

# --smc-check=all-non-file: generated code is written into anonymous pages, and each new
#   statement may be compiled into the pages of one that has just gone.
# --vex-iropt-register-updates=allregs-at-mem-access: at a faulting memory access every register
#   must hold what the processor would hold, because the fault guard hands them to the
#   diagnosis file (and the tests compare them).
# --max-stackframe=32768: the fault guard leaves its handler with a long jump from the thread's
#   alternate stack back to the thread's own stack. Band threads' stacks lie right below their
#   alternate stacks, closer than memcheck's default 2 MB, so it would take the jump for a
#   frame of 60 KB or more being pushed and mark the thread's live frames undefined. Any frame
#   larger than 32 KB is taken for a stack switch instead (memcheck warns about each).
# --ignore-ranges: the tests' deliberate access violations read and write the first page
#   (address 0 and near it) and address 0x11111111 (the register test); neither is ever
#   mapped, so every such access still faults and is caught by the guard, and memcheck has
#   nothing to add about it.
# --trace-children: zarno-render, run by the tools tests, is checked too; ffprobe is not ours.
valgrind_options=(
  --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
  --smc-check=all-non-file --vex-iropt-register-updates=allregs-at-mem-access
  --max-stackframe=32768 --ignore-ranges=0x0-0xfff,0x11111000-0x11111fff
  --trace-children=yes --trace-children-skip='*/ffprobe,*/ffmpeg'
  --num-callers=30 -q
)

# Tests that cannot run under valgrind, with the reason.
declare -A excluded=(
  # valgrind raises SIGILL for HLT and INTO instead of emulating their faults (privileged
  # instruction, overflow trap); and a translated block that starts with an instruction it
  # cannot decode is never discarded, so later code mapped at that address faults as well.
  [platform_tests]="FaultGuard.EachFaultBecomesItsExceptionCode:FaultGuard.ThousandsOfFaultsInARowLeaveNothingBehind"
)

# The differential test with fewer random trees: every tree is still compiled and compared.
export ZARNO_DIFFERENTIAL_TREES=${ZARNO_DIFFERENTIAL_TREES:-300}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  local test=$1 filter=$2 logs=$3
  local home
  home=$(mktemp -d)
  local arguments=()
  [ -n "$filter" ] && arguments+=("--gtest_filter=-$filter")
  local status=0
  ZARNO_HOME="$home" valgrind "${valgrind_options[@]}" "$build/bin/$test" "${arguments[@]}" \
    >"$logs/$test.log" 2>&1 || status=$?
  rm -rf "$home"
  echo "$status" >"$logs/$test.status"
}

tests=()
for path in "$build"/bin/*_tests; do
  tests+=("$(basename "$path")")
done

start=$SECONDS
for test in "${tests[@]}"; do
  run_one "$test" "${excluded[$test]:-}" "$logs" &
done
wait
echo "test_valgrind: ${#tests[@]} executables in $((SECONDS - start)) s"

failed=0
for test in "${tests[@]}"; do
  status=$(cat "$logs/$test.status")
  if [ "$status" = 0 ]; then
    echo "  passed  $test${excluded[$test]:+ (without ${excluded[$test]})}"
  else
    echo "  FAILED  $test (exit status $status)"
    failed=1
  fi
done
for test in "${tests[@]}"; do
  if [ "$(cat "$logs/$test.status")" != 0 ]; then
    echo
    echo "=== $test"
    cat "$logs/$test.log"
  fi
done
exit "$failed"
