# Host time of 600 frames of a VBlank-waiting guest program, idle-loop
# skipping off and on (see bench_idle.cpp).
psx_guest_program(NAME bench_idle_guest LOAD_ADDRESS 0x80100000
  SOURCES ${CMAKE_SOURCE_DIR}/tests/machine/idle/guest/vblank_wait.c
          ${CMAKE_SOURCE_DIR}/tests/machine/idle/guest/vblank_vector.S)
add_executable(bench_idle ${CMAKE_CURRENT_LIST_DIR}/bench_idle.cpp)
target_link_libraries(bench_idle PRIVATE psx_core psx_generated_game psx_generated_bios)
add_dependencies(bench_idle bench_idle_guest)
target_compile_definitions(bench_idle PRIVATE PSX_IDLE_GUEST_EXE="${bench_idle_guest_EXE}")
psx_warnings(bench_idle)
