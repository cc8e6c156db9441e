# What the always-on instruments, the 1 kHz host PC sampler and the
# runtime telemetry cost the demo disc's 3D program, against a build
# without them (scripts/telemetry_cost.py):
#   cmake -DPSX_BENCH_BASE_TARNWHEEL=/path/to/old/tarnwheel build/release
#   cmake --build build/release --target bench_telemetry
set(PSX_BENCH_BASE_TARNWHEEL "" CACHE FILEPATH "The program the telemetry cost is measured against")
add_custom_target(bench_telemetry
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/scripts/telemetry_cost.py
    ${PSX_BENCH_BASE_TARNWHEEL} $<TARGET_FILE:tarnwheel> ${CMAKE_BINARY_DIR}/demo/tarnwheel_demo_disc.cue 3000 7
  DEPENDS tarnwheel tarnwheel_demo_disc
  USES_TERMINAL
  VERBATIM)
# The same three programs once each under callgrind, 600 frames: the
# user-space instructions they executed, which do not move with the load of
# a shared machine.
add_custom_target(bench_telemetry_instructions
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/scripts/telemetry_cost.py
    ${PSX_BENCH_BASE_TARNWHEEL} $<TARGET_FILE:tarnwheel> ${CMAKE_BINARY_DIR}/demo/tarnwheel_demo_disc.cue 600 1
    --callgrind
  DEPENDS tarnwheel tarnwheel_demo_disc
  USES_TERMINAL
  VERBATIM)
