# Replays' cost on the real program: the walker disc run for N frames as it
# is, recorded, and played back (see bench_replay.cpp; goal: under 3 % more
# host time for recording and for playing):
#   bench_replay $<TARGET_FILE:tarnwheel> build/.../tests/integration/replay_walk_disc.cue
#     build/.../tests/integration/replay_walk.game.toml [frames, default 3600] [runs of each, default 5]
add_executable(bench_replay ${CMAKE_CURRENT_LIST_DIR}/bench_replay.cpp)
psx_warnings(bench_replay)
