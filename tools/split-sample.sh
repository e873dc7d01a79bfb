#!/usr/bin/env bash
# The main job on a sheet the project makes itself: builds sheetsplit, composes a
# sample sheet of synthetic photographs, splits it through the plug-in, and says
# where the sheet, the photographs and the preview are.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-out/sample}
cmake --preset release >/dev/null
cmake --build --preset release --target sheetsplit sheetsplit-gen

bin=build/release/tools/sheetsplit
mkdir -p "$out/photos"
"$bin/sheetsplit-gen" --seed 7 --photos 4 --white-borders 1 --lid-shadow --overwrite "$out/sheet.jpg"
"$bin/sheetsplit" --out "$out/photos" --preview "$out/preview.png" --overwrite "$out/sheet.jpg"

echo
echo "sample sheet:  $(realpath "$out/sheet.jpg") (truth in sheet.jpg.truth.json)"
echo "photographs:   $(realpath "$out/photos")"
echo "preview:       $(realpath "$out/preview.png")"
