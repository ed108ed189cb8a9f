#!/usr/bin/env bash
# Builds the tree design fuzzer (clang, ASan + UBSan + libFuzzer) apart from
# the main build and runs it for the given number of seconds (default 60),
# starting from our four designs and the hand-written seeds here.
#   fuzz/run.sh [SECONDS] [extra libFuzzer options...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-60}"
shift || true
build="${LUNADEL_FUZZ_BUILD:-$root/build-fuzz}"
corpus="${LUNADEL_FUZZ_CORPUS:-$here/corpus-run}"

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tree-design-fuzzer -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null
mkdir -p "$corpus"
echo "fuzz/run.sh: $seconds s, corpus $corpus, findings in $build" >&2

# The engine is not built with the sanitizers, but its allocations go
# through them; everything the target creates is dropped again, so leak
# checking stays on and needs no suppressions.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# An input that runs for a minute is a hang: a busy machine can make a slow
# but sound input take several times its usual time.
cd "$build"
exec ./tree-design-fuzzer \
  -max_total_time="$seconds" \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=60 \
  -max_len=8192 \
  -dict="$here/tree.dict" \
  -print_final_stats=1 \
  "$@" \
  "$corpus" "$here/seeds" "$root/media/trees"
