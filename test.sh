#!/usr/bin/env bash
# Builds everything and runs the whole test suite, in stages side by side:
#   - sanitizer: a clang build with AddressSanitizer and
#     UndefinedBehaviorSanitizer (float-cast-overflow too), then the unit and
#     OpenGL tests again in it, a scripted walk through the real program and
#     its runs with hostile media; it starts at once, beside the normal build;
#   - the normal build (warnings are errors) and the API reference, then
#   - normal-tests: every test of the normal build: unit tests with the null
#     driver, OpenGL tests (each on an Xvfb display of its own), black-box
#     runs of the real program, a short fuzz run of each fuzzer, the consumer
#     test (install, then examples/ built against it);
#   - valgrind: the same scripted walk, and the runs with damaged images,
#     under valgrind's memcheck;
# and last the format of every C and C++ file (tools/check-format.sh).
# Each stage writes its output to build/stages/NAME.log, printed when the
# stage ends; every stage runs to its end even when another fails, and the run
# then fails naming each failed stage.
# Extra arguments go to the normal build's ctest run (for instance -L unit).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
jobs="$(nproc)"
sanitizers="$root/tests/sanitizers"
# What runs in the foreground, named if the run stops there.
step="bootstrap"
trap 'status=$?; if [ "$status" -ne 0 ] && [ -n "$step" ]; then echo "test.sh: FAILED in $step (exit $status)" >&2; fi' EXIT
"$root/tools/bootstrap.sh"

stages="$root/build/stages"
rm -rf "$stages"
mkdir -p "$stages"

sanitizer_build_and_tests() {
  # clang, for UBSan's float-cast-overflow check that GCC lacks; its own folder,
  # since a build folder keeps the compiler it was first configured with. Its
  # warnings are errors too: clang alone checks override and nullptr.
  cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLUNADEL_SANITIZE=ON -DLUNADEL_BUILD_BENCH=OFF -DLUNADEL_WERROR=ON >/dev/null
  cmake --build "$root/build-sanitize" -j"$jobs"
  cd "$root/build-sanitize"
  export LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  # Mesa unloads its driver at exit, which would turn the driver's own live
  # allocations into anonymous "leaks"; the shim keeps it loaded.
  export LD_PRELOAD="$root/build-sanitize/tests/liblunadel_keep_modules.so"
  export ASAN_OPTIONS="verify_asan_link_order=0"
  # The smooth switches' walks take minutes here: one side of each design
  # runs (the code is the same for every side), the normal build walks all.
  ctest --output-on-failure -j"$jobs" -L "unit|gl|sanitized" \
    -E "SmoothSwitchSide\..*_(45|90|135|180|225|270|315)deg"
}

# Runs in the foreground; false when the build or the reference fails.
normal_build() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake -S "$root" -B "$root/build" -DLUNADEL_WERROR=ON >/dev/null &&
    cmake --build "$root/build" -j"$jobs" &&
    echo "== API reference (Doxygen, warnings are errors)" &&
    cmake --build "$root/build" --target docs
}

normal_tests() {
  cd "$root/build"
  ctest --output-on-failure -j"$jobs" -LE valgrind "$@"
}

# valgrind runs one thread at a time, so each of its ten tests (the walk and
# the shards of damaged images) keeps one core.
valgrind_tests() {
  cd "$root/build"
  ctest --output-on-failure -j"$((jobs < 10 ? jobs : 10))" -L valgrind
}

# Starts a stage in the background: its name, then the command.
names=()
pids=()
start_stage() {
  local name="$1"
  shift
  echo "== $name: started (log in build/stages/$name.log)"
  (
    begin=$SECONDS
    trap 'echo "$((SECONDS - begin))" >"$stages/$name.seconds"' EXIT
    "$@"
  ) >"$stages/$name.log" 2>&1 &
  names+=("$name")
  pids+=("$!")
}

# From here on every stage is waited for, whatever fails.
step=""
failed=()
start_stage sanitizer sanitizer_build_and_tests
echo "== normal build"
if normal_build; then
  start_stage normal-tests normal_tests "$@"
  start_stage valgrind valgrind_tests
else
  echo "== normal build: FAILED; its tests and the valgrind runs are skipped"
  failed+=("normal build")
fi

for i in "${!names[@]}"; do
  name="${names[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  echo "== $name (log build/stages/$name.log)"
  cat "$stages/$name.log"
  took="$(cat "$stages/$name.seconds" 2>/dev/null || echo "?")"
  if [ "$status" -eq 0 ]; then
    echo "== $name: passed in $took s"
  else
    echo "== $name: FAILED (exit $status, after $took s)"
    failed+=("$name")
  fi
done

echo "== format"
"$root/tools/check-format.sh" || failed+=(format)

if [ "${#failed[@]}" -gt 0 ]; then
  echo "test.sh: FAILED: ${failed[*]} (after $SECONDS s)" >&2
  exit 1
fi
echo "test.sh: every stage passed in $SECONDS s"
