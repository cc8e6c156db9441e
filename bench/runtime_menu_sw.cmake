# The runtime menu's software frame: time per 640x480 frame against the
# 1.5 ms budget and allocations after create (see runtime_menu_sw.cpp).
add_executable(bench_runtime_menu_sw ${CMAKE_CURRENT_LIST_DIR}/runtime_menu_sw.cpp)
target_link_libraries(bench_runtime_menu_sw PRIVATE ostrel_ui_common)
psx_warnings(bench_runtime_menu_sw)
