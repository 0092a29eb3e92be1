#!/usr/bin/env bash
# Runs every test executable of one build tree under valgrind memcheck, all at once, and fails
# when any of them fails or memcheck finds an error or a definite leak; the logs of the runs
# that failed are printed. scripts/test.sh runs it over build/ with guard pages switched on
# (ZARNO_GUARD_PAGES=1), over the executables that run generated code and read files.
#
#   scripts/test_valgrind.sh            brings build/ up to date, then runs every test executable
#   scripts/test_valgrind.sh codegen_tests render_tests
#                                       only these
#   ZARNO_BUILD_DIR=other scripts/test_valgrind.sh
#
# Needs valgrind and, for the C library's symbols, libc6-dbg of the build's architecture
# (scripts/setup.sh installs it for each target it sets up). The options hold for both targets:
# the deliberate faults of the tests use the same low addresses in a 64-bit process.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${ZARNO_BUILD_DIR:-build}
if [ ! -d "$build" ]; then
  echo "test_valgrind: no $build/; run scripts/setup.sh first" >&2
  exit 2
fi
cmake --build "$build" >/dev/null
chosen=("$@")
for test in "${chosen[@]}"; do
  if [ ! -x "$build/bin/$test" ]; then
    echo "test_valgrind: no test executable $build/bin/$test" >&2
    exit 2
  fi
done

# --smc-check=all-non-file: generated code lives in anonymous pages, and new statements are
#   compiled into pages that earlier ones have left; every translation of such code is checked
#   against its bytes, so none outlives the code it was made from.
# --vex-iropt-register-updates=allregs-at-mem-access: at a faulting memory access every register
#   must hold what the processor would hold, because the fault guard hands them to the
#   diagnosis file (and the tests compare them).
# --ignore-ranges: the tests' deliberate access violations read and write the first page
#   (address 0 and near it) and address 0x11111111 (the register test); neither is ever
#   mapped, so every such access still faults and is caught by the guard, and memcheck has
#   nothing to add about it.
# --soname-synonyms=somalloc=nouserintercepts: out_of_memory_tests replaces operator new to make
#   allocations fail; memcheck keeps that one (which takes its memory from malloc) instead of
#   putting its own in its place. No other executable defines allocation functions.
# --vex-guest-max-insns=30: blocks of at most 30 instructions instead of 50. The x86-64 back end
#   writes long straight runs of vector code for hostile benes, and translating 50 of those
#   instructions at once exhausts VEX's fixed temporary storage, which ends valgrind itself.
# --trace-children: zarno-render, run by the tools tests, is checked too; ffprobe is not ours.
# The suppressions file says why each of its entries is no finding; its path is absolute, since
# traced children may run in another directory.
valgrind_options=(
  --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
  --smc-check=all-non-file --vex-iropt-register-updates=allregs-at-mem-access --vex-guest-max-insns=30
  --ignore-ranges=0x0-0xfff,0x11111000-0x11111fff
  --soname-synonyms=somalloc=nouserintercepts
  --trace-children=yes --trace-children-skip='*/ffprobe,*/ffmpeg'
  --suppressions="$PWD/scripts/valgrind.supp" --num-callers=30 -q
)

# Tests that cannot run under valgrind, with the reason.
declare -A excluded=(
  # valgrind raises SIGILL for HLT and INTO instead of emulating their faults (privileged
  # instruction, overflow trap); and a translated block that starts with an instruction it
  # cannot decode is never discarded, so later code mapped at that address faults as well.
  [platform_tests]="FaultGuard.EachFaultBecomesItsExceptionCode:FaultGuard.ThousandsOfFaultsInARowLeaveNothingBehind"
  # These start an X server, a window manager and the X tools as children, which
  # --trace-children would run under memcheck too, and wait on the screen with time-outs; the
  # plug-in they drive is checked under memcheck by shell_tests and plugin_host_tests.
  [zarno_tests]="ZarnoOnScreen*"
  # Real sound servers: their streams run on the server's clock, which a client slowed down
  # twenty times cannot keep up with, so every wait for sound in these tests runs out.
  [host_tests]="*"
)
# Tests run on their own without the leak check, with the reason.
declare -A without_leak_check=(
  # A child forked while the band workers run holds its parent's records of those threads
  # (their std::thread states, their thread-local destructors) but not the threads that point
  # at them, so memcheck finds them lost when the child exits.
  [codegen_tests]="FrameRunnerTest.AForkedChildRendersWithWorkersOfItsOwn"
)

# The differential test with fewer random trees: every tree is still compiled and compared.
export ZARNO_DIFFERENTIAL_TREES=${ZARNO_DIFFERENTIAL_TREES:-300}
# The link's hostile storm with fewer connections: every kind of peer still comes many times.
export ZARNO_LINK_STORM_CONNECTIONS=${ZARNO_LINK_STORM_CONNECTIONS:-1200}
# libjpeg-turbo's SIMD routines work on whole vectors and so also on the unused tails of its own
# row buffers, which memcheck reports; its plain routines compute the same pictures.
export JSIMD_FORCENONE=1
# Qt compiles regular expressions (the file dialog's name filters) with PCRE2's JIT, whose code
# reads whole words past the ends of strings; memcheck sees that code without a name, as it sees
# ours, so it is turned off rather than suppressed.
export QT_ENABLE_REGEXP_JIT=0

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# run_one NAME EXECUTABLE GTEST_FILTER [VALGRIND_OPTION...]: one valgrind run, in its own data
# directory, logged to NAME.log with its exit status in NAME.status.
run_one() {
  local name=$1 test=$2 filter=$3
  shift 3
  local home status=0 began=$SECONDS
  home=$(mktemp -d)
  # A background job of a script starts with SIGINT and SIGQUIT ignored (and under nohup SIGHUP
  # too), which tests of interrupted processes would inherit; ctest starts its tests with every
  # signal at its default, and so does this.
  # LD_BIND_NOW: every symbol is bound at start. A handler that the fault guard chains to runs
  # on the alternate signal stack, and the 64-bit loader's lazy binding saves registers there
  # in a way memcheck takes for writes below thread 1's stack pointer.
  ZARNO_HOME="$home" LD_BIND_NOW=1 env --default-signal=INT,QUIT,HUP valgrind "${valgrind_options[@]}" "$@" "$build/bin/$test" \
    --gtest_filter="$filter" >"$logs/$name.log" 2>&1 || status=$?
  rm -rf "$home"
  echo "$status" >"$logs/$name.status"
  echo "$((SECONDS - began))" >"$logs/$name.seconds"
}

runs=()
start=$SECONDS
paths=("$build"/bin/*_tests)
[ ${#chosen[@]} -eq 0 ] || paths=("${chosen[@]/#/$build/bin/}")
for path in "${paths[@]}"; do
  test=$(basename "$path")
  left_out=${excluded[$test]:-}
  if [ -n "${without_leak_check[$test]:-}" ]; then
    left_out+="${left_out:+:}${without_leak_check[$test]}"
    runs+=("$test.no-leak-check")
    run_one "$test.no-leak-check" "$test" "${without_leak_check[$test]}" --leak-check=no &
  fi
  runs+=("$test")
  run_one "$test" "$test" "*${left_out:+-$left_out}" &
done
wait
echo "test_valgrind: ${#runs[@]} runs in $((SECONDS - start)) s"

failed=0
for run in "${runs[@]}"; do
  test=${run%.no-leak-check}
  if [ "$run" != "$test" ]; then
    what="$test: only ${without_leak_check[$test]}, without the leak check"
  else
    left_out=${excluded[$test]:-}${without_leak_check[$test]:+${excluded[$test]:+:}${without_leak_check[$test]}}
    what="$test${left_out:+ (leaving out $left_out)}"
  fi
  took="($(cat "$logs/$run.seconds") s)"
  if [ "$(cat "$logs/$run.status")" = 0 ]; then
    echo "  passed  $what $took"
  else
    echo "  FAILED  $what $took"
    failed=1
  fi
done
for run in "${runs[@]}"; do
  if [ "$(cat "$logs/$run.status")" != 0 ]; then
    echo
    echo "=== $run (exit status $(cat "$logs/$run.status"))"
    cat "$logs/$run.log"
  fi
done
exit "$failed"
