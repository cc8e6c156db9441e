# What one freeze heartbeat tick costs and how long a hard-freeze dump holds
# the main thread, each against its budget (see freeze.cpp).
add_executable(bench_freeze ${CMAKE_CURRENT_LIST_DIR}/freeze.cpp)
target_include_directories(bench_freeze PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src)
target_link_libraries(bench_freeze PRIVATE psx_core psx_generated_game psx_generated_bios Threads::Threads)
psx_warnings(bench_freeze)
