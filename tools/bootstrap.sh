#!/usr/bin/env bash
# Installs the Debian packages that the build, the program, the media baker and
# the tests need. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libirrlicht-dev libgl1-mesa-dri libx11-dev libjpeg-dev
  libsdl2-mixer-dev libmp3lame-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils libxtst-dev
  assimp-utils clang libclang-rt-14-dev valgrind
  libtinygltf-dev libassimp-dev doxygen clang-format
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The Khronos glTF validator is not packaged by Debian; npm fetches it (one
# package, no dependencies; npm itself comes with Node.js or from Debian's
# npm package) into the user's cache, where the tree tool's
# tests find it. Without a network the tests skip it and say so.
validator="${XDG_CACHE_HOME:-$HOME/.cache}/lunadel/gltf-validator"
if [ ! -f "$validator/node_modules/gltf-validator/package.json" ]; then
  if ! command -v npm >/dev/null || ! npm install --silent --no-audit --no-fund --prefix "$validator" gltf-validator@2.0.0-dev.3.10 >/dev/null 2>&1; then
    echo "bootstrap: could not fetch gltf-validator from npm; its checks will be skipped" >&2
  fi
fi
