# Runs bench_machine's set mode over DISCS and every disc image (cue) in
# INTEGRATION, FRAMES frames each.
#   cmake -DBENCH=... -DBIOS=... -DFRAMES=600 -DDISCS=a.cue;b.cue -DINTEGRATION=dir [-DRUNS=5] -P machine_set.cmake
# RUNS runs each disc that many times and prints the median run.
file(GLOB integration_discs ${INTEGRATION}/*.cue)
list(SORT integration_discs)
set(discs ${DISCS} ${integration_discs})
set(runs)
if(RUNS)
  set(runs --runs ${RUNS})
endif()
execute_process(COMMAND ${BENCH} --set ${BIOS} ${FRAMES} ${discs} ${runs} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bench_machine --set: ${rc}")
endif()
