#!/bin/sh
# Regenerates the packaging icons from velmaris.svg. Needs librsvg2-bin
# (rsvg-convert), icnsutils (png2icns) and imagemagick (convert).
# The outputs are committed; run this only when the mark changes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src="$here/velmaris.svg"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() {  # size output: 8-bit RGBA PNG without metadata that changes per run
  rsvg-convert --width "$1" --height "$1" --format png "$src" -o "$tmp/raw.png"
  convert "$tmp/raw.png" -define png:color-type=6 -define png:bit-depth=8 -strip "PNG32:$2"
}

for size in 16 32 48 64 128 256 512; do
  render "$size" "$tmp/$size.png"
done

cp "$tmp/32.png" "$here/32x32.png"
cp "$tmp/128.png" "$here/128x128.png"
cp "$tmp/256.png" "$here/128x128@2x.png"
# png2icns picks each image's icon type from its size.
png2icns "$here/icon.icns" "$tmp/16.png" "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null
convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/128.png" "$tmp/256.png" "$here/icon.ico"
