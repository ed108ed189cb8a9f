#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own, so that OpenGL tests can run
# side by side: no other test shares their focus, key presses, pointer or
# window contents.
#   tests/support/with_display.sh COMMAND [ARGS...]
# Exits with the command's status; 125 when no display could be started. Xvfb
# picks a free display number itself (-displayfd), so any number of these,
# and displays started by xvfb-run -a or by the tests' own harness, never
# collide.
set -uo pipefail

# Listing a test binary's cases (ctest's discovery at build time) opens no
# window, so it needs no server.
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then
    exec "$@"
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/lunadel-display-XXXXXX")" || exit 125
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# A server that has not answered in this many seconds is ended and another
# started: Xvfb can stall while many of them look for a free number at once.
answer_seconds=30
number=""
for attempt in 1 2 3; do
  mkfifo "$work/displayfd" || exit 125
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
  server=$!
  read -r -t "$answer_seconds" number <"$work/displayfd"
  rm -f "$work/displayfd"
  if [ -n "$number" ]; then
    break
  fi
  echo "with_display.sh: Xvfb gave no display number (try $attempt of 3):" >&2
  cat "$work/xvfb.log" >&2
  stop_server
done
if [ -z "$number" ]; then
  echo "with_display.sh: no display for $1" >&2
  exit 125
fi

export DISPLAY=":$number"
# Not exec: the server is ended once the command is done, whatever its end.
"$@"
status=$?
stop_server
exit "$status"
