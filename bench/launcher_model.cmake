# Launcher model start-up with a four-disc set: time of init plus adoption
# and the bytes read meanwhile (see bench_launcher_model.cpp).
add_executable(bench_launcher_model ${CMAKE_CURRENT_LIST_DIR}/bench_launcher_model.cpp)
target_link_libraries(bench_launcher_model PRIVATE ostrel_ui_common)
psx_warnings(bench_launcher_model)
