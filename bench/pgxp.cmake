# Interpreter speed with precision tracking off, armed and in CPU mode (see pgxp.cpp).
add_executable(bench_pgxp ${CMAKE_CURRENT_LIST_DIR}/pgxp.cpp)
target_link_libraries(bench_pgxp PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_pgxp)
