# Host CPU of the hold loops on a private Xvfb (see pause_cpu.cpp).
add_executable(bench_pause_cpu ${CMAKE_CURRENT_LIST_DIR}/pause_cpu.cpp
  ${CMAKE_SOURCE_DIR}/tests/frame/frame_fixture.cpp)
target_include_directories(bench_pause_cpu PRIVATE ${CMAKE_SOURCE_DIR}/tests/frame)
target_link_libraries(bench_pause_cpu PRIVATE psx_core psx_generated_game psx_generated_bios Threads::Threads)
psx_warnings(bench_pause_cpu)
