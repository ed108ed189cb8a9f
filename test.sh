#!/usr/bin/env bash
# Builds everything and runs the whole test suite:
#   1. every test of the normal build: unit tests with the null driver, OpenGL
#      tests under Xvfb, black-box runs of the real program, a short fuzz run;
#   2. the unit and OpenGL tests again, a scripted walk through the real
#      program and its runs with hostile media, built with clang's
#      AddressSanitizer and UndefinedBehaviorSanitizer (float-cast-overflow too);
#   3. the same scripted walk, and the runs with damaged images, under
#      valgrind's memcheck;
#   4. the format of every C and C++ file (tools/check-format.sh).
# The normal build treats warnings as errors and builds the API reference; its
# tests include the consumer test (install, then examples/ built against it).
# Extra arguments go to the first ctest run (for instance -L unit).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
jobs="$(nproc)"
sanitizers="$root/tests/sanitizers"
"$root/tools/bootstrap.sh"

# One virtual display for the OpenGL tests; the black-box tests start their own.
display_run=(xvfb-run -a -s "-screen 0 1024x768x24")

echo "== normal build"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake -S "$root" -B "$root/build" -DLUNADEL_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
echo "== API reference (Doxygen, warnings are errors)"
cmake --build "$root/build" --target docs
(cd "$root/build" && "${display_run[@]}" ctest --output-on-failure -j"$jobs" -LE valgrind "$@")

echo "== sanitizer build"
# clang, for UBSan's float-cast-overflow check that GCC lacks; its own folder,
# since a build folder keeps the compiler it was first configured with. Its
# warnings are errors too: clang alone checks override and nullptr.
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUNADEL_SANITIZE=ON -DLUNADEL_BUILD_BENCH=OFF -DLUNADEL_WERROR=ON >/dev/null
cmake --build "$root/build-sanitize" -j"$jobs"
(
  cd "$root/build-sanitize"
  export LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  # Mesa unloads its driver at exit, which would turn the driver's own live
  # allocations into anonymous "leaks"; the shim keeps it loaded.
  export LD_PRELOAD="$root/build-sanitize/tests/liblunadel_keep_modules.so"
  export ASAN_OPTIONS="verify_asan_link_order=0"
  # The smooth switches' walk from every side takes minutes in the normal
  # build and many more here; the normal build runs it.
  "${display_run[@]}" ctest --output-on-failure -j"$jobs" -L "unit|gl|sanitized" \
    -E "^SmoothSwitchGL\.PicturesCoverTheTreeAndTheBandShowsNoJumpFromEveryDirection$"
)

echo "== valgrind"
(cd "$root/build" && ctest --output-on-failure -j6 -L valgrind)

echo "== format"
"$root/tools/check-format.sh"
