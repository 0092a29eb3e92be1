#!/usr/bin/env bash
# The checks of the project, as a list of stages, each named and timed in the output:
#
#   scripts/test.sh            what CI runs (.ci/run), chosen by what finds faults per minute:
#     guard_pages              the suite of build/ with guard pages behind all pixel memory
#     reference_i386           the same suite of the i386 reference build, build-i386/, where
#                              the IA-32 templates run the benes
#     frame_comparison         every bene of the collection rendered by both builds, 20 frames
#                              in 8 settings, the raw frames compared byte for byte
#                              (scripts/compare_builds.sh)
#     sanitized                the suite of build/ built with ASan and UBSan
#                              (scripts/test_sanitized.sh)
#     threads                  ThreadSanitizer over the suites that start threads
#                              (scripts/test_tsan.sh)
#     valgrind                 memcheck over the executables that run generated code and read
#                              files (scripts/test_valgrind.sh), over build/ with guard pages
#     fuzz_prefix              every fuzz target on its corpus and a fixed set of mutations
#                              (scripts/fuzz.sh --prefix: the same inputs on every machine)
#     package                  the Debian package of build/ installed, tried and removed
#                              (scripts/test_package.sh; needs root or sudo)
#   The two i386 stages need build-i386/ (scripts/setup.sh --i386 makes it; .ci/run runs them
#   after the rest); without it they are skipped with a note, and the summary says so.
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
                   settings_tests platform_tests media_tests net_tests sound_tests visual_tests)

# The same configuration as scripts/setup.sh's, so that neither undoes the other's.
build_user_tree() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNO_GUARD_PAGES=OFF >/dev/null &&
    cmake --build build
}

# A stage runs as the condition of an ||, where bash's errexit does not hold: each step that
# the next needs is joined to it with &&.

# Guard pages put every image surface and frame copy right before an inaccessible page, so a
# stray access by generated code faults in the test that caused it.
stage_guard_pages() {
  build_user_tree &&
    ZARNO_GUARD_PAGES=1 ctest --test-dir build --output-on-failure --timeout 300 -j"$(nproc)"
}
# The i386 tree exists only where scripts/setup.sh --i386 made it.
have_i386_tree() {
  if [ -f build-i386/CMakeCache.txt ]; then return 0; fi
  echo "test: no build-i386/ (scripts/setup.sh --i386 makes it): stage skipped"
  return 77
}
stage_reference_i386() {
  have_i386_tree || return
  cmake --build build-i386 &&
    ZARNO_GUARD_PAGES=1 ctest --test-dir build-i386 --output-on-failure --timeout 300 -j"$(nproc)"
}
stage_frame_comparison() {
  have_i386_tree || return
  build_user_tree >/dev/null && cmake --build build-i386 >/dev/null &&
    ZARNO_COMPARE_FRAMES=20 scripts/compare_builds.sh build-i386 build
}
stage_sanitized() { scripts/test_sanitized.sh; }
stage_threads() { scripts/test_tsan.sh; }
stage_package() {
  build_user_tree >/dev/null && scripts/test_package.sh build
}
stage_valgrind() {
  build_user_tree >/dev/null || return
  if [ "$mode" = full ]; then
    ZARNO_GUARD_PAGES=1 ZARNO_BUILD_DIR=build scripts/test_valgrind.sh
  else
    ZARNO_GUARD_PAGES=1 ZARNO_BUILD_DIR=build scripts/test_valgrind.sh "${valgrind_ci_tests[@]}"
  fi
}
stage_fuzz_prefix() { scripts/fuzz.sh --prefix; }
stage_fuzz_search() { scripts/fuzz.sh 600; }

ci_stages=(guard_pages reference_i386 frame_comparison sanitized threads valgrind fuzz_prefix package)
all_stages=("${ci_stages[@]}" fuzz_search)
case "$mode" in
  ci) stages=("${ci_stages[@]}") ;;
  full) stages=("${all_stages[@]}") ;;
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
skipped=0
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
    summary+=("$(printf '  %-16s passed  %4d s' "$s" "$took")")
  elif [ "$status" -eq 77 ]; then
    skipped=$((skipped + 1))
    summary+=("$(printf '  %-16s skipped' "$s")")
  else
    failed=$((failed + 1))
    summary+=("$(printf '  %-16s FAILED  %4d s (exit %d)' "$s" "$took" "$status")")
  fi
  echo "== test: stage $s took $took s"
done
echo "== test: the stages, in $((SECONDS - total_start)) s on $(nproc) processors (load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
if [ "$skipped" -gt 0 ]; then
  echo "test: $passed passed, $failed failed, $skipped skipped"
else
  echo "test: $passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
