# How many samples per second the two dynamic-resolution controllers take.
add_executable(bench_dynres ${CMAKE_CURRENT_LIST_DIR}/dynres.cpp)
target_link_libraries(bench_dynres PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_dynres)
