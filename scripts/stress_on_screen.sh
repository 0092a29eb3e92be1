#!/usr/bin/env bash
# Runs every on-screen test (ZarnoOnScreen*, NewUserOnScreen*: the real zarno under Xvfb and openbox) N times while
# stress-ng keeps every processor busy, all tests at once, each on its own X server, and fails
# when any run fails. The proof that those tests depend on no timing luck.
#
#   scripts/stress_on_screen.sh 20            20 runs of each in build/, under full load
#   ZARNO_BUILD_DIR=build-sanitize scripts/stress_on_screen.sh 5
#
# Guard pages are on, as in scripts/test.sh. The logs of the runs stay in
# <build>/stress-on-screen/<time>/ (one file a test).
set -euo pipefail

cd "$(dirname "$0")/.."
runs=${1:-20}
if ! [[ "$runs" =~ ^[0-9]+$ ]] || [ "$runs" -lt 1 ]; then
  echo "usage: scripts/stress_on_screen.sh [RUNS]" >&2
  exit 2
fi
build=${ZARNO_BUILD_DIR:-build}
export ZARNO_GUARD_PAGES=1
if [ ! -d "$build" ]; then
  echo "stress_on_screen: no $build/; run scripts/setup.sh first" >&2
  exit 2
fi
cmake --build "$build" --target zarno_tests >/dev/null
tests=$("$build/bin/zarno_tests" --gtest_list_tests --gtest_filter='ZarnoOnScreen*:NewUserOnScreen*' |
  awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}')
[ -n "$tests" ] || { echo "stress_on_screen: no on-screen tests in $build/bin/zarno_tests" >&2; exit 2; }

logs=$build/stress-on-screen/$(date +%Y%m%d-%H%M%S)
mkdir -p "$logs"
busy=()
homes=()
# Stops what this script started, by process id.
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  busy=()
  [ ${#homes[@]} -eq 0 ] || rm -rf "${homes[@]}"
  homes=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cpus=$(nproc)
if command -v stress-ng >/dev/null; then
  stress-ng --cpu "$cpus" --quiet &
  busy+=($!)
  load="stress-ng --cpu $cpus"
else
  # The same load without stress-ng: one busy shell loop a processor.
  for _ in $(seq "$cpus"); do
    (while :; do :; done) &
    busy+=($!)
  done
  load="$cpus busy loops"
fi
echo "stress_on_screen: $runs runs of each on-screen test under $load"

start=$SECONDS
pids=()
names=()
for t in $tests; do
  home=$(mktemp -d)
  homes+=("$home")
  ZARNO_HOME="$home" "$build/bin/zarno_tests" --gtest_filter="$t" --gtest_repeat="$runs" >"$logs/$t.log" 2>&1 &
  pids+=($!)
  names+=("$t")
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
elapsed=$((SECONDS - start))
loadavg=$(cut -d' ' -f1-3 /proc/loadavg)
cleanup

passed=0
failed=0
for t in "${names[@]}"; do
  ok=$(grep -c "^\[       OK \] $t " "$logs/$t.log" || true)
  bad=$(grep -c "^\[  FAILED  \] $t (" "$logs/$t.log" || true)
  # A run that crashed or hung reports neither.
  lost=$((runs - ok - bad))
  passed=$((passed + ok))
  failed=$((failed + bad + lost))
  if [ $((bad + lost)) -eq 0 ]; then
    echo "  $ok/$runs  $t"
  else
    echo "  $ok/$runs  $t  FAILED (log $logs/$t.log)"
  fi
done
echo "stress_on_screen: $(wc -w <<<"$tests") tests, $runs runs each, ${elapsed} s, load average at the end $loadavg"
echo "stress_on_screen: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
