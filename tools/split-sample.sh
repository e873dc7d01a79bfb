#!/usr/bin/env bash
# The main job on a sheet the project makes itself: builds sheetsplit, composes a
# sample sheet from real photographs (the ones python3-skimage ships: white-bordered
# prints laid askew on a cream bed, scanned at 300 dpi), splits it through the
# plug-in, and says where the sheet, the photographs and the preview are.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-out/sample}
photos=/usr/lib/python3/dist-packages/skimage/data
cmake --preset release >/dev/null
cmake --build --preset release --target sheetsplit sheetsplit-gen

bin=build/release/tools/sheetsplit
mkdir -p "$out"
"$bin/sheetsplit-gen" --photos "$photos" --case white-border-cream-bed --dpi 300 --seed 7 --overwrite "$out/sheet.jpg"
"$bin/sheetsplit" --out "$out/photos" --preview "$out/preview.png" --overwrite "$out/sheet.jpg"

echo
echo "sample sheet:  $(realpath "$out/sheet.jpg") (truth in sheet.jpg.truth.json)"
echo "photographs:   $(realpath "$out/photos")"
echo "preview:       $(realpath "$out/preview.png")"
