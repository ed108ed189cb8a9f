#!/usr/bin/env bash
# Builds a fuzz target (clang, ASan + UBSan + libFuzzer) apart from the main
# build and runs it for the given number of seconds (default 60).
#   fuzz/run.sh TARGET [SECONDS] [extra libFuzzer options...]
# TARGET is one of
#   tree   the tree design loader and generator, from our four designs and
#          the hand-written seeds here;
#   media  the media guard and the engine's loaders behind it, from the
#          images and the model in media/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
usage="usage: fuzz/run.sh tree|media [SECONDS] [libFuzzer options...]"
case "${1:-}" in
  -h | --help) echo "$usage"; exit 0 ;;
  tree | media) target="$1"; shift ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
seconds="${1:-60}"
shift || true
build="${LUNADEL_FUZZ_BUILD:-$root/build-fuzz}"
corpus="${LUNADEL_FUZZ_CORPUS:-$here/corpus-run}"

case "$target" in
  tree)
    binary=tree-design-fuzzer
    # Everything the target creates is dropped again, so leak checking stays
    # on and needs no suppressions (the engine is not built with the
    # sanitizers, but its allocations go through them).
    leaks=1
    options=(-max_len=8192 -dict="$here/tree.dict")
    inputs=("$corpus" "$here/seeds" "$root/media/trees")
    ;;
  media)
    binary=media-guard-fuzzer
    # The engine keeps what it loads in its caches until the device goes,
    # which would read as leaks; crashes and sanitizer reports are what
    # counts here.
    leaks=0
    corpus="$corpus-media"
    options=(-max_len=70000)
    inputs=("$corpus" "$root/media/textures" "$root/media/skybox" "$root/media/models")
    ;;
esac

# Runs started together (the test suite starts both fuzzers side by side)
# take turns configuring and building the one tree, then fuzz at once.
mkdir -p "$build"
exec 9>"$build/.build-lock"
flock 9
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$binary" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null
exec 9>&-
mkdir -p "$corpus"
echo "fuzz/run.sh $target: $seconds s, corpus $corpus, findings in $build" >&2

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=$leaks:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# An input that runs for four minutes is a hang. A sound input can be slow
# here: a hostile design that grows until the generator's step budget stops
# it takes 0.4 s in the release build but 20 s under the sanitizers and the
# fuzzer's coverage counters, and a machine busy with the rest of the test
# suite has made that 72 s.
cd "$build"
exec "./$binary" \
  -max_total_time="$seconds" \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=240 \
  -print_final_stats=1 \
  "${options[@]}" \
  "$@" \
  "${inputs[@]}"
