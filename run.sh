#!/usr/bin/env bash
# Builds the walk-through if needed and starts it in media/.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/tools/bootstrap.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target lunadel -j"$(nproc)"
cd "$root/media"
exec "$root/build/app/lunadel"
