#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/, clang-14, 32-bit, ASan and UBSan) and runs each for
# SECONDS on a copy of its seed corpus, all at once. Fails when any target finds a crash, a
# leak, a timeout or an out-of-memory input; the input is kept under build-fuzz/runs/.
#
#   scripts/fuzz.sh                  every target for 60 seconds
#   scripts/fuzz.sh 600 fuzz_ini_store fuzz_record_text
#   ZARNO_FUZZ_SEED=1 ZARNO_FUZZ_RUNS=20000 scripts/fuzz.sh 60
#                                    what CI runs (scripts/test.sh): seed 1 is the default,
#                                    0 a random seed; RUNS caps the inputs per target
#   ZARNO_FUZZ_FORKS=4 ZARNO_FUZZ_SEED=0 scripts/fuzz.sh 1800 fuzz_bene_text
#                                    4 processes for that target, going on past crashes
#
# See fuzz/README.md for the targets and for reproducing a finding.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

# Each target and the longest input it takes (the targets refuse longer ones).
declare -A max_len=(
  [fuzz_bene_text]=4095
  [fuzz_differential]=4095
  [fuzz_record_text]=16384
  [fuzz_ini_store]=8192
  [fuzz_bitmap_reader]=65536
  [fuzz_jpeg_reader]=32768
  [fuzz_gif_encoder]=8192
)
# Token lists that help the fuzzer write benes, records and settings files.
declare -A dictionary=(
  [fuzz_bene_text]=bene.dict
  [fuzz_differential]=bene.dict
  [fuzz_record_text]=record.dict
  [fuzz_ini_store]=ini.dict
)
all_targets=(fuzz_bene_text fuzz_differential fuzz_record_text fuzz_ini_store fuzz_bitmap_reader fuzz_jpeg_reader fuzz_gif_encoder)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [ -z "${max_len[$t]:-}" ]; then
    echo "fuzz: unknown target $t (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done

for tool in clang++-14 clang-14 cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz: $tool is missing (scripts/setup.sh --no-build installs it)" >&2
    exit 2
  fi
done

if ! grep -q 'add_subdirectory(fuzz)' CMakeLists.txt; then
  echo "fuzz: the top-level CMakeLists.txt does not add fuzz/ (see fuzz/README.md)" >&2
  exit 2
fi

build=$root/build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DZARNO_FUZZ=ON -DBUILD_TESTING=OFF -DZARNO_GUARD_PAGES=ON >/dev/null
cmake --build "$build" --target "${targets[@]}"

# Files the targets write go to a directory of this run, on tmpfs when there is one: the INI
# and library targets sync every file they write.
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_base/zarno-fuzz.XXXXXX")
pids=()
# An interrupted run stops the fuzzers it started.
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$build/runs"
run=$(mktemp -d "$build/runs/$(date +%Y%m%d-%H%M%S).XXXX")
mkdir -p "$run"
forks=${ZARNO_FUZZ_FORKS:-0}

# As scripts/test_sanitized.sh: the fault guard gives every thread that runs generated code an
# alternate signal stack of its own, which the sanitizer's default one would keep it from
# making; static initialisers may not use objects of other files before those are made.
# Further options in the environment are added after these.
export ASAN_OPTIONS="use_sigaltstack=0:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TMPDIR=$scratch

for t in "${targets[@]}"; do
  dir=$run/$t
  mkdir -p "$dir/corpus"
  cp "$root/fuzz/corpus/$t/"* "$dir/corpus/"
  # A fixed seed (ZARNO_FUZZ_SEED, 0 for a random one) makes a run repeatable: a shorter run of
  # the same build explores a prefix of what a longer one did. ZARNO_FUZZ_RUNS caps the inputs.
  options=(-max_total_time="$seconds" -timeout=25 -max_len="${max_len[$t]}" -artifact_prefix="$dir/"
           -print_final_stats=1 -seed="${ZARNO_FUZZ_SEED:-1}")
  if [ -n "${ZARNO_FUZZ_RUNS:-}" ]; then options+=(-runs="$ZARNO_FUZZ_RUNS"); fi
  if [ -n "${dictionary[$t]:-}" ]; then options+=(-dict="$root/fuzz/dictionaries/${dictionary[$t]}"); fi
  if [ "$forks" -gt 0 ]; then options+=(-fork="$forks" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1); fi
  (cd "$dir" && exec "$build/bin/$t" "${options[@]}" corpus >"$dir/log" 2>&1) &
  pids+=($!)
done

failed=0
passed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  dir=$run/$t
  status=0
  wait "${pids[$i]}" || status=$?
  findings=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$dir/log" | tail -1 | tr -d '#')
  if [ "$status" -eq 0 ] && [ -z "$findings" ]; then
    passed=$((passed + 1))
    echo "fuzz: $t passed: ${execs:-?} executions in at most ${seconds}s"
  else
    failed=$((failed + 1))
    echo "fuzz: $t FAILED (exit $status), log $dir/log"
    for f in $findings; do echo "  finding: $f"; done
    grep -m1 -A3 -E '^==== zarno fuzz|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$dir/log" | sed 's/^/  /' || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
