# Whole-machine runs of a disc for N frames as a multiple of real time (see
# machine.cpp); the integration discs are the usual inputs.
add_executable(bench_machine ${CMAKE_CURRENT_LIST_DIR}/machine.cpp)
target_link_libraries(bench_machine PRIVATE psx_startup psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_machine)

# The cube program with about 800 KiB of data, on a disc of its own: most
# of its boot is the BIOS streaming the executable from the disc.
psx_guest_program(NAME stream_cube SOURCES ${CMAKE_SOURCE_DIR}/tests/integration/guest/gte_cube.c
  ${CMAKE_CURRENT_LIST_DIR}/guest/stream_table.S ${CMAKE_SOURCE_DIR}/tests/bios/guest/bios_calls.S)
psx_guest_disc(NAME stream_cube_disc EXE stream_cube VOLUME_ID STREAM_CUBE)

# The whole-program set: the demo disc, every integration disc and the
# streaming disc, each for 600 frames in a fresh machine (scripts/machine_set.cmake).
#   cmake --build build/release --target bench_machine_set
set(set_deps bench_machine openbios tarnwheel_demo_disc stream_cube_disc)
if(TARGET integration_inputs)
  list(APPEND set_deps integration_inputs)
endif()
add_custom_target(bench_machine_set
  COMMAND ${CMAKE_COMMAND} -DBENCH=$<TARGET_FILE:bench_machine> -DBIOS=${CMAKE_BINARY_DIR}/bios/openbios.bin
    -DFRAMES=600 "-DDISCS=${CMAKE_BINARY_DIR}/demo/tarnwheel_demo_disc.cue;${CMAKE_CURRENT_BINARY_DIR}/stream_cube_disc.cue"
    -DINTEGRATION=${CMAKE_BINARY_DIR}/tests/integration
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/machine_set.cmake
  DEPENDS ${set_deps}
  USES_TERMINAL
  VERBATIM)
