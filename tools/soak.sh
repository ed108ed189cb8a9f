#!/usr/bin/env bash
# Soak test: walks around the scene for a long time on a private Xvfb display,
# samples the program's resident memory every second, and fails when it still
# grows by 1 MB or more over the second half of the run. Each grass patch
# makes its vertex and index buffers the first time it is drawn, so the first
# minutes of a walk grow the memory once, by at most the field's buffers
# (about 35 MB); memory that leaks keeps growing. The growth after the first
# 30 seconds is printed too.
#   tools/soak.sh [seconds]        (default 600; samples go to build/soak-rss.csv)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
warmup=30
limit_kb=1024
samples="$root/build/soak-rss.csv"

"$root/tools/bootstrap.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target lunadel -j"$(nproc)" >/dev/null

# A display of our own: Xvfb picks a free number and tells us through fd 3.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r number <&3
export DISPLAY=":$number"
export SDL_AUDIODRIVER=dummy

(cd "$root/media" && exec "$root/build/app/lunadel" >/dev/null 2>&1) &
pid=$!
cleanup() { kill "$pid" "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT

window=""
for _ in $(seq 100); do
  window=$(xwininfo -root -children 2>/dev/null | awk '/640x480/ {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "soak: no window appeared" >&2; exit 1; }
xdotool windowfocus "$window"

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }

# The first 30 s are the warm-up: walk up to the temple and look all around
# and up and down from close by. A software renderer (Mesa's llvmpipe here)
# keeps the largest triangle bins that any view has needed so far, and close
# views of walls and ground need the most.
warmup_step() {
  local t=$1
  if ((t < 5)); then xdotool keydown w; sleep 0.9; xdotool keyup w; return; fi
  local dy=0
  ((t >= 12 && t < 20)) && dy=6
  ((t >= 20)) && dy=-6
  xdotool keydown w
  for _ in 1 2 3 4 5 6 7 8 9; do xdotool mousemove_relative -- 45 "$dy"; sleep 0.1; done
  xdotool keyup w
}

# After it, a walk that keeps changing: ahead, a turn, sideways, back, round again.
keys=(w w w a w d w s Up Left Up Right)
echo "second,rss_kb" > "$samples"
for ((t = 0; t < seconds; ++t)); do
  kill -0 "$pid" 2>/dev/null || { echo "soak: the program ended after $t s" >&2; exit 1; }
  if ((t < warmup)); then
    warmup_step "$t"
  else
    key="${keys[$((t % ${#keys[@]}))]}"
    xdotool keydown "$key"
    xdotool mousemove_relative -- $(( (t % 7) * 9 - 27 )) $(( (t % 5) - 2 ))
    sleep 0.9
    xdotool keyup "$key"
  fi
  echo "$t,$(rss_kb)" >> "$samples"
done

awk -F, -v warmup="$warmup" -v half="$((seconds / 2))" -v limit="$limit_kb" '
  NR > 1 && $1 == warmup { base = $2 }
  NR > 1 && $1 == half { middle = $2 }
  NR > 1 && $1 >= warmup && $2 > top { top = $2 }
  NR > 1 && $1 >= half && $2 > late { late = $2 }
  END {
    printf "soak: RSS at %d s %d kB, highest after it %d kB, growth %d kB\n", warmup, base, top, top - base
    printf "soak: RSS at %d s %d kB, highest after it %d kB, growth %d kB (limit %d kB)\n", half, middle, late, late - middle, limit
    exit !(middle > 0 && late - middle < limit)
  }' "$samples"
