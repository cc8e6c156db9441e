# Guest programs for the emulated PlayStation CPU, built with the MIPS I
# cross compiler. The cross compiler is not CMake's C compiler, so every
# step is a custom command.
#
#   psx_guest_program(NAME n SOURCES a.c b.S ... [LINKER_SCRIPT f]
#                     [LOAD_ADDRESS 0x80010000] [REGION text] [STACK 0x801FFFF0]
#                     [INCLUDE_DIRS ...] [DEFINES ...] [NO_CRT0] [NO_LIBC])
#     -> n.elf and n.exe (PS-X EXE) in the current binary dir; target n;
#        variables n_ELF, n_EXE; target properties PSX_ELF, PSX_EXE.
#   psx_guest_rom(NAME n SOURCES ... [LINKER_SCRIPT f] [INCLUDE_DIRS ...]
#                 [DEFINES ...] [NO_CRT0] [NO_LIBC])
#     -> n.elf and n.rom (raw, exactly 512 KiB, linked at 0xBFC00000);
#        target n; variables n_ELF, n_ROM; target properties PSX_ELF, PSX_ROM.
#   psx_guest_disc(NAME n EXE <file or psx_guest_program target>
#                  [EXE_NAME PSX.EXE] [SYSTEM_CNF f] [VOLUME_ID id]
#                  [FILES NAME=path ...] [CDDA_SINE frames | CDDA_PCM f] [CHD])
#     -> n.iso, n.cue + n.bin, and with CHD n.chd; target n;
#        variables n_ISO, n_CUE, n_BIN, n_CHD.
# Every program is checked by tools/check_mips1.py; a failure fails the build.

set(PSX_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools)
cmake_path(NORMAL_PATH PSX_TOOLS_DIR)
set(PSX_GUEST_DIR ${PSX_TOOLS_DIR}/guest)

foreach(tool gcc objdump objcopy readelf nm)
  string(TOUPPER ${tool} var)
  find_program(PSX_MIPS_${var} mipsel-linux-gnu-${tool})
  if(NOT PSX_MIPS_${var})
    message(FATAL_ERROR
      "mipsel-linux-gnu-${tool} not found: guest programs need the MIPS cross "
      "toolchain (apt-get install gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu)")
  endif()
endforeach()

# R3000: MIPS I, no FPU, no PIC, no gp-relative data, no ll/sc.
set(PSX_GUEST_CFLAGS
  -march=r3000 -mtune=r3000 -mabi=32 -EL -msoft-float -mno-abicalls -fno-pic
  -G0 -mno-llsc -O2 -ffreestanding -fno-builtin -nostdlib -fno-stack-protector)
set(PSX_GUEST_LDFLAGS -no-pie -Wl,--build-id=none)

# Compiles and links; sets <out_elf> in the caller to the ELF path.
function(_psx_guest_link name crt0 ldscript extra_ld out_elf)
  cmake_parse_arguments(G "NO_LIBC" "" "SOURCES;INCLUDE_DIRS;DEFINES" ${ARGN})
  if(NOT G_SOURCES)
    message(FATAL_ERROR "guest program ${name}: no SOURCES")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
  set(cflags ${PSX_GUEST_CFLAGS} -I${PSX_GUEST_DIR})
  foreach(inc ${G_INCLUDE_DIRS})
    get_filename_component(inc ${inc} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND cflags -I${inc})
  endforeach()
  foreach(def ${G_DEFINES})
    list(APPEND cflags -D${def})
  endforeach()

  set(sources ${G_SOURCES})
  if(crt0)
    list(PREPEND sources ${crt0})
  endif()
  if(NOT G_NO_LIBC)
    list(APPEND sources ${PSX_GUEST_DIR}/libc_min.c)
  endif()
  set(objects "")
  set(i 0)
  foreach(src ${sources})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(base ${src} NAME)
    set(obj ${dir}/${i}_${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${PSX_MIPS_GCC} ${cflags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Guest CC ${name}: ${base}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objects ${obj})
    math(EXPR i "${i} + 1")
  endforeach()

  get_filename_component(ldscript ${ldscript} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${PSX_MIPS_GCC} ${PSX_GUEST_CFLAGS} ${PSX_GUEST_LDFLAGS} -T ${ldscript}
            ${extra_ld} -Wl,-Map=${dir}/${name}.map ${objects} -o ${elf}
    DEPENDS ${objects} ${ldscript}
    COMMENT "Guest LD ${name}.elf"
    VERBATIM COMMAND_EXPAND_LISTS)

  set(stamp ${dir}/${name}.mips1-ok)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${PSX_TOOLS_DIR}/check_mips1.py
            --objdump ${PSX_MIPS_OBJDUMP} ${elf}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${elf} ${PSX_TOOLS_DIR}/check_mips1.py ${PSX_TOOLS_DIR}/elf32.py
    COMMENT "Checking ${name}.elf for MIPS I opcodes and hazards"
    VERBATIM)
  set(${out_elf} ${elf} PARENT_SCOPE)
  set(${out_elf}_STAMP ${stamp} PARENT_SCOPE)
endfunction()

function(psx_guest_program)
  cmake_parse_arguments(G "NO_CRT0;NO_LIBC"
    "NAME;LINKER_SCRIPT;LOAD_ADDRESS;REGION;STACK" "SOURCES;INCLUDE_DIRS;DEFINES" ${ARGN})
  if(NOT G_NAME)
    message(FATAL_ERROR "psx_guest_program: NAME is required")
  endif()
  if(NOT G_LINKER_SCRIPT)
    set(G_LINKER_SCRIPT ${PSX_GUEST_DIR}/psx.ld)
  endif()
  set(crt0 ${PSX_GUEST_DIR}/crt0.S)
  if(G_NO_CRT0)
    set(crt0 "")
  endif()
  set(extra_ld "")
  if(G_LOAD_ADDRESS)
    list(APPEND extra_ld -Wl,--defsym=__psx_load_address=${G_LOAD_ADDRESS})
  endif()
  set(pass "")
  if(G_NO_LIBC)
    list(APPEND pass NO_LIBC)
  endif()
  _psx_guest_link(${G_NAME} "${crt0}" ${G_LINKER_SCRIPT} "${extra_ld}" elf ${pass}
    SOURCES ${G_SOURCES} INCLUDE_DIRS ${G_INCLUDE_DIRS} DEFINES ${G_DEFINES})

  set(exe_args "")
  if(DEFINED G_REGION)
    list(APPEND exe_args --region ${G_REGION})
  endif()
  if(G_STACK)
    list(APPEND exe_args --stack ${G_STACK})
  endif()
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}.exe)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${Python3_EXECUTABLE} ${PSX_TOOLS_DIR}/mkpsxexe.py ${elf} ${exe} ${exe_args}
    DEPENDS ${elf} ${elf_STAMP} ${PSX_TOOLS_DIR}/mkpsxexe.py ${PSX_TOOLS_DIR}/elf32.py ${PSX_TOOLS_DIR}/outfile.py
    COMMENT "Guest EXE ${G_NAME}.exe"
    VERBATIM)
  add_custom_target(${G_NAME} ALL DEPENDS ${exe})
  set_target_properties(${G_NAME} PROPERTIES PSX_ELF ${elf} PSX_EXE ${exe})
  set(${G_NAME}_ELF ${elf} PARENT_SCOPE)
  set(${G_NAME}_EXE ${exe} PARENT_SCOPE)
endfunction()

function(psx_guest_rom)
  cmake_parse_arguments(G "NO_CRT0;NO_LIBC" "NAME;LINKER_SCRIPT"
    "SOURCES;INCLUDE_DIRS;DEFINES" ${ARGN})
  if(NOT G_NAME)
    message(FATAL_ERROR "psx_guest_rom: NAME is required")
  endif()
  if(NOT G_LINKER_SCRIPT)
    set(G_LINKER_SCRIPT ${PSX_GUEST_DIR}/psx_rom.ld)
  endif()
  set(crt0 ${PSX_GUEST_DIR}/crt0_rom.S)
  if(G_NO_CRT0)
    set(crt0 "")
  endif()
  set(pass "")
  if(G_NO_LIBC)
    list(APPEND pass NO_LIBC)
  endif()
  _psx_guest_link(${G_NAME} "${crt0}" ${G_LINKER_SCRIPT} "" elf ${pass}
    SOURCES ${G_SOURCES} INCLUDE_DIRS ${G_INCLUDE_DIRS} DEFINES ${G_DEFINES})
  set(rom ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}.rom)
  add_custom_command(OUTPUT ${rom}
    COMMAND ${Python3_EXECUTABLE} ${PSX_TOOLS_DIR}/mkpsxrom.py ${elf} ${rom}
    DEPENDS ${elf} ${elf_STAMP} ${PSX_TOOLS_DIR}/mkpsxrom.py ${PSX_TOOLS_DIR}/elf32.py ${PSX_TOOLS_DIR}/outfile.py
    COMMENT "Guest ROM ${G_NAME}.rom"
    VERBATIM)
  add_custom_target(${G_NAME} ALL DEPENDS ${rom})
  set_target_properties(${G_NAME} PROPERTIES PSX_ELF ${elf} PSX_ROM ${rom})
  set(${G_NAME}_ELF ${elf} PARENT_SCOPE)
  set(${G_NAME}_ROM ${rom} PARENT_SCOPE)
endfunction()

function(psx_guest_disc)
  cmake_parse_arguments(G "CHD" "NAME;EXE;EXE_NAME;SYSTEM_CNF;VOLUME_ID;CDDA_SINE;CDDA_PCM"
    "FILES" ${ARGN})
  if(NOT G_NAME OR NOT G_EXE)
    message(FATAL_ERROR "psx_guest_disc: NAME and EXE are required")
  endif()
  find_program(PSX_XORRISO xorriso)
  if(NOT PSX_XORRISO)
    message(FATAL_ERROR "xorriso not found: guest discs need it (apt-get install xorriso)")
  endif()
  set(deps ${PSX_TOOLS_DIR}/mkdisc.py ${PSX_TOOLS_DIR}/outfile.py)
  set(exe ${G_EXE})
  if(TARGET ${G_EXE})
    get_target_property(exe ${G_EXE} PSX_EXE)
    list(APPEND deps ${G_EXE})
  endif()
  get_filename_component(exe ${exe} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  list(APPEND deps ${exe})

  set(base ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME})
  set(args --exe ${exe} --iso ${base}.iso --cue ${base}.cue --xorriso ${PSX_XORRISO})
  set(outputs ${base}.iso ${base}.cue ${base}.bin)
  if(G_EXE_NAME)
    list(APPEND args --exe-name ${G_EXE_NAME})
  endif()
  if(G_VOLUME_ID)
    list(APPEND args --volume-id ${G_VOLUME_ID})
  endif()
  if(G_SYSTEM_CNF)
    get_filename_component(cnf ${G_SYSTEM_CNF} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --system-cnf ${cnf})
    list(APPEND deps ${cnf})
  endif()
  foreach(entry ${G_FILES})
    string(FIND "${entry}" "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "psx_guest_disc: FILES entries are NAME=path, got ${entry}")
    endif()
    string(SUBSTRING "${entry}" 0 ${eq} fname)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${entry}" ${eq} -1 fpath)
    get_filename_component(fpath ${fpath} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --file ${fname}=${fpath})
    list(APPEND deps ${fpath})
  endforeach()
  if(G_CDDA_SINE AND G_CDDA_PCM)
    message(FATAL_ERROR "psx_guest_disc: give CDDA_SINE or CDDA_PCM, not both")
  elseif(G_CDDA_SINE)
    list(APPEND args --cdda-sine ${G_CDDA_SINE})
  elseif(G_CDDA_PCM)
    get_filename_component(pcm ${G_CDDA_PCM} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --cdda-pcm ${pcm})
    list(APPEND deps ${pcm})
  endif()
  if(G_CHD)
    find_program(PSX_CHDMAN chdman)
    if(NOT PSX_CHDMAN)
      message(FATAL_ERROR "chdman not found: CHD output needs it (apt-get install mame-tools)")
    endif()
    list(APPEND args --chd ${base}.chd --chdman ${PSX_CHDMAN})
    list(APPEND outputs ${base}.chd)
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${PSX_TOOLS_DIR}/mkdisc.py ${args}
    DEPENDS ${deps}
    COMMENT "Guest disc ${G_NAME}"
    VERBATIM)
  add_custom_target(${G_NAME} ALL DEPENDS ${outputs})
  set(${G_NAME}_ISO ${base}.iso PARENT_SCOPE)
  set(${G_NAME}_CUE ${base}.cue PARENT_SCOPE)
  set(${G_NAME}_BIN ${base}.bin PARENT_SCOPE)
  if(G_CHD)
    set(${G_NAME}_CHD ${base}.chd PARENT_SCOPE)
  endif()
endfunction()
