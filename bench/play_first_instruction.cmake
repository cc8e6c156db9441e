# From Play in the real program's launcher to the session's first guest
# instruction, SDL kept across (see play_first_instruction.cpp):
# bench_play_first_instruction $<TARGET_FILE:tarnwheel> <disc> [runs].
add_executable(bench_play_first_instruction ${CMAKE_CURRENT_LIST_DIR}/play_first_instruction.cpp)
psx_warnings(bench_play_first_instruction)
