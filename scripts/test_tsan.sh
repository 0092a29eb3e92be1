#!/usr/bin/env bash
# ThreadSanitizer over the code that runs on several threads, in the native target: builds the
# test executables of those layers with g++ -fsanitize=thread and guard pages in build-tsan/
# and runs the suites that start threads:
#  - the band pool and its workers: FrameRunnerTest (codegen_tests), the Bene Browser's
#    previews drawn in batches on the workers (ParallelPreviews, render_tests, and
#    BeneBrowserTest, ui_tests), the display path's composition in bands (SurfaceDrawing,
#    visual_tests);
#  - the master/slave link: the slave's listener thread and the master's sending thread (net_tests),
#    and the visualiser's core sending to a slave that takes no connection (VisualCoreTest,
#    visual_tests);
#  - the host's sound: capture and file playback against a private sound server, the media
#    player over D-Bus (host_tests);
#  - the video writer's conversion, picture and sound threads (VideoWriterTest, media_tests; the
#    music videos of zarno-render, ZarnoRenderSong, zarno_render_tests).
# A report of a race, a lock-order inversion or a thread leak fails its test. Races are
# fixed, not suppressed; scripts/tsan.supp holds only false reports inside libraries, each with
# its reason (see there why it is empty).
#
#   scripts/test_tsan.sh                   configure, build, run those suites
#   scripts/test_tsan.sh -R LinkTest       further arguments go to ctest after the selection (a
#                                          -R of your own replaces it)
#
# From nothing about 95 seconds with 4 build jobs on a 15-core machine (80 of building, about
# 5 minutes of processor time; 13 of tests, 77 of them); on 2 processors expect about 4 minutes.
set -euo pipefail

cd "$(dirname "$0")/.."

suites='FrameRunnerTest|ParallelPreviews|BeneBrowserTest|SurfaceDrawing|MasterLinkTest|LinkTest|VisualCoreTest'
suites+='|PulseSoundTest|HostAudioTest|HostAudioServerTest|MprisClientTest|VideoWriterTest|ZarnoRenderSong'
executables=(codegen_tests render_tests ui_tests visual_tests net_tests host_tests media_tests zarno_render_tests)
# Tests that cannot run under ThreadSanitizer, with the reason:
#  - the sanitizer cannot follow threads that a child forked from a multi-threaded process
#    starts ("dup thread with used id"), and the forked child's own workers are the point;
#  - the process's mappings are counted to show that faults leave nothing behind, and the
#    sanitizer maps shadow and memory of its own as it goes (as under AddressSanitizer, where the
#    test leaves the count out).
excluded='FrameRunnerTest\.AForkedChildRendersWithWorkersOfItsOwn|FrameRunnerTest\.ThousandsOfFaultsLeaveThePoolWorking'

# A report makes the test process end with status 66, so its test fails; the process runs to its
# end first, so that the test's clean-up (its private sound server) still happens.
# second_deadlock_stack: both stacks of a lock-order inversion.
# handle_segv, handle_sigbus, handle_sigill, handle_sigfpe: the fault guard's handlers stay the
# process's own, so that a fault outside generated code still ends the process by its signal
# instead of in the sanitizer's report.
# ignore_noninstrumented_modules: the C library calls made inside libraries that are not built
# with the sanitizer (Qt, glib, libdbus, libpulse, FFmpeg) are not checked, because their own
# synchronisation is invisible to it; every access of Zarno's code is.
export TSAN_OPTIONS="second_deadlock_stack=1:handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:ignore_noninstrumented_modules=1:suppressions=$PWD/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNO_ARCH=native \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DZARNO_TSAN=ON -DZARNO_GUARD_PAGES=ON >/dev/null
# Instrumented compiles of the Qt code take about a gigabyte each: as many jobs as processors,
# but no more than the memory holds (CMAKE_BUILD_PARALLEL_LEVEL, when set, decides instead).
memory_jobs=$(( $(awk '/MemAvailable/ {print $2}' /proc/meminfo) / 1200000 ))
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( memory_jobs < $(nproc) ? memory_jobs : $(nproc) ))}
cmake --build build-tsan -j"$(( jobs > 0 ? jobs : 1 ))" --target "${executables[@]}"
ctest --test-dir build-tsan --output-on-failure --timeout 300 -j"$(nproc)" -R "^($suites)\\." -E "^($excluded)\$" "$@"
