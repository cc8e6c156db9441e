#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, the libFuzzer targets built with clang
# (each replaying its corpus, then fuzzing for a few seconds, so a target
# that no longer builds or trips on its own seeds fails the run), and last
# the optimised build's tests.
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
# Passed: its tree goes, so the sanitizer and optimised trees never need the
# disk at once. A failing run stops above and keeps it to look into.
rm -rf "$ROOT/build/asan"


# The fuzz targets. The save-state section fuzzers need the whole core
# built by clang with coverage; only the targets are built, not the tests.
FUZZ_SECONDS="${FUZZ_SECONDS:-5}"
for tool in clang-14 clang++-14; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "error: required tool '$tool' is missing after setup" >&2
    exit 1
  fi
done
FUZZ="$ROOT/build/fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$FUZZ" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPSX_SANITIZE=ON -DPSX_BUILD_BENCH=OFF -DPSX_BUILD_STATE_FUZZERS=ON -DPSX_BUILD_FUZZERS=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$FUZZ" -j "$JOBS" --target state_fuzzers state_fuzz_corpus sio_fuzzers image_fuzzers shard_file_fuzzer fmv_hd_index_fuzzer \
  netplay_fuzzers replay_fuzzers hd_tracking_fuzzer texture_pack_files_fuzzer mod_text_fuzzers device_fuzzers \
  overlay_fuzzers disc_boot_image_fuzzer inflate_diff_fuzzer mod_zip_fuzzer user_ini_fuzzers card_file_fuzzers \
  texture_image_fuzzer debug_request_fuzzer font_check_fuzzer

# target, corpus, extra options. libFuzzer adds what it finds to the first
# folder it is given, so the short run works on a copy.
fuzz_target() {
  local target=$1 corpus=$2; shift 2
  local name; name=$(basename "$target")
  local work="$FUZZ/fuzz-work/$name"
  echo "fuzz: $name: replaying $(find "$corpus" -type f | wc -l) inputs, then ${FUZZ_SECONDS}s"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" "$target" -timeout=10 -runs=0 "$@" "$corpus"
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/findings"
  cp -r "$corpus"/. "$work/corpus/"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" "$target" -timeout=10 \
    -max_total_time="$FUZZ_SECONDS" -artifact_prefix="$work/findings/" -print_final_stats=0 "$@" "$work/corpus" \
    2>"$work/log" || { tail -n 40 "$work/log" >&2; echo "error: $name failed; see $work/findings" >&2; exit 1; }
}
for section in dma timers irq gpu; do
  fuzz_target "$FUZZ/tests/states/fuzz_state_$section" "$FUZZ/tests/states/corpus/$section"
done
fuzz_target "$FUZZ/tests/states/fuzz_state_sw_state" "$FUZZ/tests/states/corpus/sw_state" -max_len=1100000
fuzz_target "$FUZZ/tests/states/fuzz_state_pst" "$FUZZ/tests/states/corpus/pst" -max_len=3000000
fuzz_target "$FUZZ/tests/controllers/sio/fuzz/fuzz_sio_section" "$ROOT/tests/controllers/sio/fuzz/corpus"
for reader in cue chd iso; do
  fuzz_target "$FUZZ/tests/shared-cores/image/fuzz/fuzz_image_$reader" "$ROOT/tests/shared-cores/image/fuzz/corpus/$reader"
done
fuzz_target "$FUZZ/fuzz/shard_file_libfuzzer" "$ROOT/fuzz/corpus/shard_file" -max_len=4096
fuzz_target "$FUZZ/fuzz/pcap_decode_libfuzzer" "$ROOT/fuzz/corpus/pcap_decode" -max_len=700
fuzz_target "$FUZZ/fuzz/host_gate_libfuzzer" "$ROOT/fuzz/corpus/host_gate" -max_len=8192
fuzz_target "$FUZZ/fuzz/replay_file_libfuzzer" "$ROOT/fuzz/corpus/replay_file" -max_len=40000
fuzz_target "$FUZZ/fuzz/code_log_libfuzzer" "$ROOT/fuzz/corpus/code_log" -max_len=4096
fuzz_target "$FUZZ/fuzz/fmv_hd_index_libfuzzer" "$ROOT/fuzz/corpus/fmv_hd_index" -max_len=4096
fuzz_target "$FUZZ/fuzz/hd_tracking_libfuzzer" "$ROOT/fuzz/corpus/hd_tracking" -max_len=4096
fuzz_target "$FUZZ/fuzz/texture_pack_files_libfuzzer" "$ROOT/fuzz/corpus/texture_pack_files" -max_len=8192
fuzz_target "$FUZZ/fuzz/texture_image_libfuzzer" "$ROOT/fuzz/corpus/texture_image" -max_len=70000 -malloc_limit_mb=512
fuzz_target "$FUZZ/fuzz/font_check_libfuzzer" "$ROOT/fuzz/corpus/font_check" -max_len=16384
fuzz_target "$FUZZ/fuzz/mod_manifest_libfuzzer" "$ROOT/fuzz/corpus/mod_manifest" -max_len=8192
fuzz_target "$FUZZ/fuzz/mod_state_libfuzzer" "$ROOT/fuzz/corpus/mod_state" -max_len=8192
fuzz_target "$FUZZ/fuzz/overlay_manifest_libfuzzer" "$ROOT/fuzz/corpus/overlay_manifest" -max_len=4096
fuzz_target "$FUZZ/fuzz/overlay_elf_libfuzzer" "$ROOT/fuzz/corpus/overlay_elf" -max_len=16384
fuzz_target "$FUZZ/fuzz/disc_boot_image_libfuzzer" "$ROOT/fuzz/corpus/disc_boot_image" -max_len=16384
fuzz_target "$FUZZ/fuzz/inflate_diff_libfuzzer" "$ROOT/fuzz/corpus/inflate_diff" -max_len=65536
fuzz_target "$FUZZ/fuzz/mod_zip_libfuzzer" "$ROOT/fuzz/corpus/mod_zip" -max_len=65536
fuzz_target "$FUZZ/fuzz/input_ini_libfuzzer" "$ROOT/fuzz/corpus/input_ini" -max_len=4096 -close_fd_mask=1
fuzz_target "$FUZZ/fuzz/launcher_ini_libfuzzer" "$ROOT/fuzz/corpus/launcher_ini" -max_len=4096
fuzz_target "$FUZZ/fuzz/xlate_file_libfuzzer" "$ROOT/fuzz/corpus/xlate_file" -max_len=8192
fuzz_target "$FUZZ/fuzz/memcard_file_libfuzzer" "$ROOT/fuzz/corpus/memcard_file" -max_len=140000
fuzz_target "$FUZZ/fuzz/durureiler_files_libfuzzer" "$ROOT/fuzz/corpus/durureiler_files" -max_len=16384
fuzz_target "$FUZZ/fuzz/debug_request_libfuzzer" "$ROOT/fuzz/corpus/debug_request" -max_len=4096
# A looping GPU list takes seconds in this build; the limit leaves room.
fuzz_target "$FUZZ/fuzz/device_bus_libfuzzer" "$ROOT/fuzz/corpus/device_bus" -max_len=4096 -timeout=30

# The optimised build last, so its summary closes the run. Its tests include
# the render and present threads under ThreadSanitizer (label tsan), which
# cannot share the AddressSanitizer build.
configure_and_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$ROOT/build/release" -j "$JOBS" --timeout "$TEST_TIMEOUT" --output-on-failure
