# What the host_profile debug command holds the main thread for over a full
# sample ring, against its budget (see debug_hostprof.cpp).
add_executable(bench_debug_hostprof ${CMAKE_CURRENT_LIST_DIR}/debug_hostprof.cpp)
target_include_directories(bench_debug_hostprof PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src)
target_link_libraries(bench_debug_hostprof PRIVATE psx_core psx_generated_game psx_generated_bios Threads::Threads)
psx_warnings(bench_debug_hostprof)
