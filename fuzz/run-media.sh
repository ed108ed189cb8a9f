#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan + libFuzzer) apart from the
# main build and runs the media guard fuzzer for the given number of seconds
# (default 60), starting from the images and the model in media/.
#   fuzz/run-media.sh [SECONDS] [extra libFuzzer options...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-60}"
shift || true
build="${LUNADEL_FUZZ_BUILD:-$root/build-fuzz}"
corpus="${LUNADEL_FUZZ_CORPUS:-$here/corpus-run}-media"

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target media-guard-fuzzer >/dev/null
mkdir -p "$corpus"
echo "fuzz/run-media.sh: $seconds s, corpus $corpus, findings in $build" >&2

# The engine keeps what it loads in its caches until the device goes, which
# would read as leaks; crashes and sanitizer reports are what counts here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# An input that runs for a minute is a hang: a busy machine can make a slow
# but sound input take several times its usual time.
cd "$build"
exec ./media-guard-fuzzer \
  -max_total_time="$seconds" \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=60 \
  -max_len=70000 \
  -print_final_stats=1 \
  "$@" \
  "$corpus" "$root/media/textures" "$root/media/skybox" "$root/media/models"
