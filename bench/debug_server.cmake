# What the debug server costs a storing guest loop and the demo disc, off,
# listening and polled at 100 Hz (scripts/debug_server_cost.py):
#   cmake --build build/release --target bench_debug_server
psx_guest_program(NAME store_loop SOURCES ${CMAKE_CURRENT_LIST_DIR}/guest/store_loop.c
  ${CMAKE_SOURCE_DIR}/tests/bios/guest/bios_calls.S)
psx_guest_disc(NAME store_loop_disc EXE store_loop VOLUME_ID STORE_LOOP)
add_custom_target(bench_debug_server
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/scripts/debug_server_cost.py $<TARGET_FILE:tarnwheel>
    ${CMAKE_CURRENT_BINARY_DIR}/store_loop_disc.cue 1200 5
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/scripts/debug_server_cost.py $<TARGET_FILE:tarnwheel>
    ${CMAKE_BINARY_DIR}/demo/tarnwheel_demo_disc.cue 1200 5
  DEPENDS tarnwheel openbios store_loop_disc tarnwheel_demo_disc
  USES_TERMINAL
  VERBATIM)
