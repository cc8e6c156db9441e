#!/usr/bin/env bash
# Sets up, builds and runs the program; arguments go to the program. With
# no arguments it boots the demo disc built from demo/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
configure_and_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
if [ "$#" -eq 0 ]; then
  set -- --no-launcher --disc "$ROOT/build/release/demo/tarnwheel_demo_disc.cue"
fi
exec "$ROOT/build/release/tarnwheel" "$@"
