#!/usr/bin/env bash
# The checks of the project, as a list of stages, each named and timed in the output:
#
#   scripts/test.sh            what CI runs (.ci/run), chosen by what finds faults per minute:
#     guard_pages              the suite of build/ with guard pages behind all pixel memory
#     sanitized                the same suite built with ASan and UBSan (scripts/test_sanitized.sh)
#     valgrind                 memcheck over the executables that run generated code and read
#                              files (scripts/test_valgrind.sh), over build/ with guard pages
#     fuzz_prefix              every fuzz target on its corpus and a fixed set of mutations
#                              (scripts/fuzz.sh --prefix: the same inputs on every machine)
#   scripts/test.sh --full     the long runs besides: valgrind over every test executable and ten
#                              minutes of libFuzzer's own search per target (fuzz_search)
#   scripts/test.sh --quick    the loop for people: brings build/ up to date (only what changed is
#                              built) and runs its suite with guard pages, without sanitizers
#   scripts/test.sh [--full] STAGE...
#                              only these stages, in this order
#
# build/ is the program a user runs and the guard-page test build at once: guard pages are
# switched on at run time (ZARNO_GUARD_PAGES=1), so one compile serves both. Run
# scripts/setup.sh first (the README's test command does): it installs what is missing and
# builds build/. A stage that fails does not stop the others; the summary at the end names each
# stage with its time, and the exit status says whether all passed.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=ci
case "${1:-}" in
  --full) mode=full; shift ;;
  --quick) mode=quick; shift ;;
esac

# Executables that run generated code or read input from outside (benes, records, settings,
# pictures, songs, peers of the link): where memcheck finds what the other builds miss, about
# 200 s of one processor in all. The rest mostly wait for windows and servers (shell, ui, zarno,
# plug-in host, host) or encode video (zarno_render: a quarter of an hour under memcheck) and
# take valgrind many times longer for little; --full runs them too.
valgrind_ci_tests=(codegen_tests render_tests out_of_memory_tests reference_tests language_tests library_tests
                   settings_tests platform_tests media_tests net_tests sound_tests)

# The same configuration as scripts/setup.sh's, so that neither undoes the other's.
build_user_tree() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNO_GUARD_PAGES=OFF >/dev/null
  cmake --build build
}

# Guard pages put every image surface and frame copy right before an inaccessible page, so a
# stray access by generated code faults in the test that caused it.
stage_guard_pages() {
  build_user_tree
  ZARNO_GUARD_PAGES=1 ctest --test-dir build --output-on-failure --timeout 300 -j"$(nproc)"
}
stage_sanitized() { scripts/test_sanitized.sh; }
stage_valgrind() {
  build_user_tree >/dev/null
  if [ "$mode" = full ]; then
    ZARNO_GUARD_PAGES=1 ZARNO_BUILD_DIR=build scripts/test_valgrind.sh
  else
    ZARNO_GUARD_PAGES=1 ZARNO_BUILD_DIR=build scripts/test_valgrind.sh "${valgrind_ci_tests[@]}"
  fi
}
stage_fuzz_prefix() { scripts/fuzz.sh --prefix; }
stage_fuzz_search() { scripts/fuzz.sh 600; }

all_stages=(guard_pages sanitized valgrind fuzz_prefix fuzz_search)
case "$mode" in
  ci) stages=(guard_pages sanitized valgrind fuzz_prefix) ;;
  full) stages=(guard_pages sanitized valgrind fuzz_prefix fuzz_search) ;;
  quick) stages=(guard_pages) ;;
esac
if [ $# -gt 0 ]; then
  stages=("$@")
  for s in "${stages[@]}"; do
    if ! declare -F "stage_$s" >/dev/null; then
      echo "test: no stage $s (stages: ${all_stages[*]})" >&2
      exit 2
    fi
  done
fi

passed=0
failed=0
summary=()
total_start=$SECONDS
for s in "${stages[@]}"; do
  echo "== test: stage $s"
  start=$SECONDS
  status=0
  "stage_$s" || status=$?
  took=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    summary+=("$(printf '  %-12s passed  %4d s' "$s" "$took")")
  else
    failed=$((failed + 1))
    summary+=("$(printf '  %-12s FAILED  %4d s (exit %d)' "$s" "$took" "$status")")
  fi
  echo "== test: stage $s took $took s"
done
echo "== test: the stages, in $((SECONDS - total_start)) s on $(nproc) processors (load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
echo "test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
