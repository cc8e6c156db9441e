# Text lookups of one launcher frame against the 50 us budget (see
# i18n_lookup.cpp).
add_executable(bench_i18n_lookup ${CMAKE_CURRENT_LIST_DIR}/i18n_lookup.cpp)
target_link_libraries(bench_i18n_lookup PRIVATE ostrel_ui_common)
psx_warnings(bench_i18n_lookup)
