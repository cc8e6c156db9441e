# The playtest row writer's producer side: the cost of one row push on the
# game thread while the writer thread drains to a file; goal under 1 us.
add_executable(bench_row_writer ${CMAKE_CURRENT_LIST_DIR}/row_writer.cpp)
target_link_libraries(bench_row_writer PRIVATE ostrel_diagnostics_core)
psx_warnings(bench_row_writer)
