#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/, clang-14, 32-bit, ASan and UBSan) and runs them, all
# targets at once. Fails when any target finds a crash, a broken property, a leak, a timeout or
# an out-of-memory input; the input is kept under build-fuzz/runs/.
#
#   scripts/fuzz.sh --prefix [TARGET...]
#                      what CI runs (scripts/test.sh): every input of the checked-in corpus,
#                      then a fixed count of mutated inputs made from it by a generator of our
#                      own; the same inputs on every machine, whatever its speed or build
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#                      libFuzzer's own search for SECONDS (default 60) from a random seed, on a
#                      copy of the corpus; ZARNO_FUZZ_SEED=N repeats a seed on the same build,
#                      ZARNO_FUZZ_RUNS caps the inputs per target
#   ZARNO_FUZZ_FORKS=4 scripts/fuzz.sh 1800 fuzz_bene_text
#                      4 processes for that target, going on past findings
#
# See fuzz/README.md for the targets, the prefix and reproducing a finding.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

# The fixed prefix: the same seed and count everywhere (fuzz/README.md).
prefix_seed=1
prefix_count=20000

prefix=0
if [ "${1:-}" = "--prefix" ]; then
  prefix=1
  shift
  seconds=0
else
  seconds=${1:-60}
  shift || true
  if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh --prefix [TARGET...] | scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
    exit 2
  fi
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
cmake --build "$build" --target "${targets[@]}" fuzz_fixed_mutations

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

# Input names sort the same everywhere.
export LC_ALL=C
for t in "${targets[@]}"; do
  dir=$run/$t
  mkdir -p "$dir"
  if [ "$prefix" -eq 1 ]; then
    # The corpus and the mutations as files, run once each in name order: libFuzzer's search
    # is not involved, so nothing depends on coverage, addresses, paths or speed.
    "$build/bin/fuzz_fixed_mutations" --seed "$prefix_seed" --count "$prefix_count" --max-len "${max_len[$t]}" \
      ${dictionary[$t]:+--dict "$root/fuzz/dictionaries/${dictionary[$t]}"} "$root/fuzz/corpus/$t" "$scratch/$t-mutations"
    mkdir -p "$dir/corpus"
    cp "$root/fuzz/corpus/$t/"* "$dir/corpus/"
    ln -s "$scratch/$t-mutations" "$dir/mutations"
    (cd "$dir" && exec "$build/bin/$t" -timeout=25 corpus/* mutations/* >"$dir/log" 2>&1) &
    pids+=($!)
    continue
  fi
  mkdir -p "$dir/corpus"
  cp "$root/fuzz/corpus/$t/"* "$dir/corpus/"
  # ZARNO_FUZZ_SEED repeats a run on the same build (0, the default, is a random seed); another
  # build or a faster machine goes its own way, since libFuzzer steers by coverage.
  options=(-max_total_time="$seconds" -timeout=25 -max_len="${max_len[$t]}" -artifact_prefix="$dir/"
           -print_final_stats=1 -seed="${ZARNO_FUZZ_SEED:-0}")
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
  if [ "$prefix" -eq 1 ]; then
    corpus_inputs=$(find "$dir/corpus" -type f | wc -l)
    # What every machine must agree on: a digest of the inputs, in the order they ran.
    digest=$(cd "$dir" && cat corpus/* mutations/* | sha256sum | cut -c1-16)
    ran=$(grep -c '^Executed ' "$dir/log" || true)
    if [ "$status" -eq 0 ] && [ "$ran" -eq $((corpus_inputs + prefix_count)) ]; then
      passed=$((passed + 1))
      echo "fuzz: $t passed: $corpus_inputs corpus inputs and $prefix_count mutations (seed $prefix_seed, inputs $digest)"
    else
      failed=$((failed + 1))
      # The input that was running when it stopped; it stays in the run's directory. A leak is
      # found only at the end, in none of the inputs in particular.
      last=$(sed -n 's/^Running: //p' "$dir/log" | tail -1)
      if grep -q 'ERROR: LeakSanitizer' "$dir/log"; then last=""; fi
      [ -z "$last" ] || { cp "$dir/$last" "$dir/finding-$(basename "$last")"; last="$dir/finding-$(basename "$last")"; }
      echo "fuzz: $t FAILED (exit $status) after $ran of $((corpus_inputs + prefix_count)) inputs, log $dir/log"
      [ -z "$last" ] || echo "  finding: $last"
      grep -m1 -A3 -E '^==== zarno fuzz|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$dir/log" | sed 's/^/  /' || true
    fi
    continue
  fi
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
