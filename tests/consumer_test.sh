#!/usr/bin/env bash
# The library as another program sees it: installs this build into a fresh
# prefix, compiles every installed header on its own (flags from pkg-config),
# builds examples/ as a project of its own against that prefix only, and runs
# each example with the null driver and, when there is a display, in a window.
#   tests/consumer_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d /tmp/lunadel-consumer-XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
test -f "$prefix/lib/cmake/Lunadel/LunadelConfig.cmake"
test -f "$prefix/share/lunadel/media/trees/Oak.xml"
# The API reference goes with the documentation wherever Doxygen is.
if command -v doxygen >/dev/null; then
  test -f "$prefix/share/doc/Lunadel/html/index.html"
fi

echo "== every public header compiles alone (pkg-config flags)"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cflags="$(pkg-config --cflags lunadel)"
libs="$(pkg-config --libs lunadel)"
headers=("$prefix"/include/lunadel/*.h)
for header in "${headers[@]}"; do
  name="$(basename "$header")"
  # shellcheck disable=SC2086
  echo "#include <lunadel/$name>" | c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only $cflags -x c++ -
done
echo "${#headers[@]} headers"
# And a program linked with pkg-config's flags alone.
cat >"$work/pc.cpp" <<'CPP'
#include <lunadel/IWindGenerator.h>
int main()
{
	irr::scene::IWindGenerator* wind = irr::scene::createWindGenerator(30.f, 3.f);
	const bool blows = wind->getWind(irr::core::vector3df(10, 0, 20), 1000).getLength() > 0;
	wind->drop();
	return blows ? 0 : 1;
}
CPP
# shellcheck disable=SC2086
c++ -std=c++17 $cflags "$work/pc.cpp" -o "$work/pc" $libs
"$work/pc"

echo "== examples against the installed package only"
cp -r "$source/examples" "$work/examples"
cmake -S "$work/examples" -B "$work/examples-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/configure.log"
cmake --build "$work/examples-build" -j4 >"$work/build.log" || { cat "$work/build.log"; exit 1; }
# Nothing of the build may point into the source or build tree.
if grep -rlF -e "$source" -e "$build" "$work/examples-build" --include='*.cmake' --include='*.make' \
    --include='*.txt' --include='*.rsp' >"$work/leaks" 2>/dev/null; then
  echo "the examples' build refers to the source or build tree:"; cat "$work/leaks"; exit 1
fi

for example in tree_lod grass_field forest_light daylight_forest; do
  echo "== $example --null"
  (cd /tmp && "$work/examples-build/$example" --null)
  if [ -n "${DISPLAY:-}" ]; then
    echo "== $example in a window on $DISPLAY"
    (cd /tmp && "$work/examples-build/$example")
  fi
done
echo "== the installed lunadel finds its installed media from anywhere"
set +e
out="$(cd /tmp && env -u DISPLAY "$prefix/bin/lunadel" 2>&1)"; code=$?
set -e
echo "$out" | grep -q "cannot open a 640x480 OpenGL window" && [ "$code" = 1 ] \
  || { echo "unexpected (exit $code): $out"; exit 1; }
mv "$prefix/share/lunadel/media" "$prefix/share/lunadel/media-away"
set +e
out="$(cd /tmp && env -u DISPLAY "$prefix/bin/lunadel" 2>&1)"; code=$?
set -e
mv "$prefix/share/lunadel/media-away" "$prefix/share/lunadel/media"
echo "$out"
[ "$code" = 1 ] && echo "$out" | grep -qF "media not found in /tmp and $prefix/bin/../share/lunadel/media" \
  || { echo "unexpected (exit $code)"; exit 1; }
echo "== consumer test passed"
