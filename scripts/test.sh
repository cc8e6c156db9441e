#!/usr/bin/env bash
# Sets up, builds and runs every test: the optimised build, then the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# Tests carry their own limits; this one catches any that do not, so a
# guest that loops fails the run instead of hanging it.
TEST_TIMEOUT="${TEST_TIMEOUT:-600}"
# Tests play no sound; run.sh keeps the player's audio device.
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

configure_and_build "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DPSX_SANITIZE=ON -DPSX_BUILD_BENCH=OFF
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ctest --test-dir "$ROOT/build/asan" -j "$JOBS" --timeout "$TEST_TIMEOUT" --output-on-failure -LE nosan

configure_and_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$ROOT/build/release" -j "$JOBS" --timeout "$TEST_TIMEOUT" --output-on-failure
