#!/usr/bin/env bash
# The README's pictures: draws the walk-through's fixed views with the
# program's own scene under a private Xvfb, writes them to docs/pictures/ and
# puts the measured figures into README.md between its pictures markers.
# Run it again after changing the media or the code that draws them.
#   tools/pictures.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/docs/pictures"

"$root/tools/bootstrap.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target lunadel-pictures -j"$(nproc)" >/dev/null

# The engine's start-up lines go to the log; the table is what we keep.
log="$root/build/pictures.log"
xvfb-run -a -s "-screen 0 1024x768x24" \
	"$root/build/tools/pictures/lunadel-pictures" "$root/media" "$out" >"$log" 2>&1 || {
	cat "$log" >&2
	exit 1
}

# Replace what stands between the markers with the new figures.
readme="$root/README.md"
begin='<!-- pictures:figures -->'
end='<!-- /pictures:figures -->'
if ! grep -qF "$begin" "$readme" || ! grep -qF "$end" "$readme"; then
	echo "pictures.sh: README.md has no $begin ... $end markers" >&2
	exit 1
fi
awk -v begin="$begin" -v end="$end" -v figures="$out/figures.md" '
	$0 == begin { print; while ((getline line < figures) > 0) print line; skip = 1; next }
	$0 == end { skip = 0 }
	!skip { print }
' "$readme" >"$readme.new"
mv "$readme.new" "$readme"
rm -f "$out/figures.md"
echo "pictures.sh: pictures in docs/pictures/, figures in README.md"
