#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit tests with the null
# driver, OpenGL tests under Xvfb, black-box runs of the real program.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
jobs="$(nproc)"
"$root/tools/bootstrap.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$jobs"
cd "$root/build"
# One virtual display for the OpenGL tests; the black-box tests start their own.
xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j"$jobs" "$@"
