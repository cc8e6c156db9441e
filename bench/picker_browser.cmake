# The built-in file browser over 10,000 files against the 8 ms frame
# budget (see picker_browser.cpp).
add_executable(bench_picker_browser ${CMAKE_CURRENT_LIST_DIR}/picker_browser.cpp)
target_link_libraries(bench_picker_browser PRIVATE ostrel_ui_pages psx_host)
psx_warnings(bench_picker_browser)
