# What text translation with 60,000 table entries costs a call-heavy guest
# run (scripts/xlate_guest_cost.py):
#   cmake --build build/release --target bench_xlate_guest
psx_guest_program(NAME xlate_call_loop SOURCES ${CMAKE_CURRENT_LIST_DIR}/guest/call_loop.c
  ${CMAKE_SOURCE_DIR}/tests/bios/guest/bios_calls.S)
psx_guest_disc(NAME xlate_call_loop_disc EXE xlate_call_loop VOLUME_ID XLATE_LOOP)
add_custom_target(bench_xlate_guest
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/scripts/xlate_guest_cost.py $<TARGET_FILE:tarnwheel>
    ${CMAKE_CURRENT_BINARY_DIR}/xlate_call_loop_disc.cue ${CMAKE_CURRENT_BINARY_DIR}/xlate_guest_work 1200 5
  DEPENDS tarnwheel xlate_call_loop_disc
  USES_TERMINAL
  VERBATIM)
