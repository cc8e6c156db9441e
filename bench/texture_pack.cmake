add_executable(bench_texture_pack ${CMAKE_CURRENT_LIST_DIR}/texture_pack.cpp
  ${CMAKE_SOURCE_DIR}/tests/texture/texture_fixture.cpp)
target_include_directories(bench_texture_pack PRIVATE ${CMAKE_SOURCE_DIR}/tests/texture)
target_link_libraries(bench_texture_pack PRIVATE psx_startup psx_core psx_generated_game psx_generated_bios ZLIB::ZLIB)
psx_warnings(bench_texture_pack)
