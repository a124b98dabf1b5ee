#!/usr/bin/env bash
# Runs the pipeline once on a synthetic head-like label volume:
#
#   make_phantom -> shrinkplan -> cubefit -> padwarp
#
# Builds the programs into build/ if needed, then works in the directory
# given as the first argument (relative to where the script is started;
# default: pipeline-output/ in the repository).  Settings, from
# the environment:
#   PHANTOM_SIZE  X,Y,Z of the label volume       (default 80,80,60)
#   RADIUS        atrophy radius in millimetres   (default 10)
#   RATE          atrophy rate inside the sphere  (default 0.5)
#   ITERATIONS    cubefit's iteration limit       (default 300)
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/ensure_tools.sh
work=${1:-$root/pipeline-output}
case $work in /*) ;; *) work=$caller/$work ;; esac
size=${PHANTOM_SIZE:-80,80,60}
radius=${RADIUS:-10}
rate=${RATE:-0.5}
iterations=${ITERATIONS:-300}
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n== %s\n' "$*"; }

step "building the programs in build/"
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build -j "$jobs" --target make_phantom shrinkplan cubefit padwarp >/dev/null
bin="$root/build"

mkdir -p "$work"
cd "$work"
work_abs=$(pwd)
rm -f smallsize.txt

IFS=, read -r X Y Z <<<"$size"
step "make_phantom $X $Y $Z head.img"
point_line=$("$bin/tools/make_phantom" "$X" "$Y" "$Z" head.img)
point=${point_line#point: }
echo "point inside the tissue: $point"

step "shrinkplan head.img head.target.img -d $X,$Y,$Z -p $point -r $radius -R $rate"
"$bin/programs/shrinkplan/shrinkplan" head.img head.target.img -d "$X,$Y,$Z" -p "$point" -r "$radius" -R "$rate"

full_size=$(sed -n 1p smallsize.txt)
box=$(sed -n 2p smallsize.txt)
IFS=, read -r x0 x1 y0 y1 z0 z1 <<<"$box"
rows=$((x1 - x0 + 1)) cols=$((y1 - y0 + 1)) slices=$((z1 - z0 + 1))

step "cubefit -d head.img.small.fld -v head.target.img -r $rows -c $cols -s $slices -I $iterations -V 0 -o head.fitted.fld"
"$bin/programs/cubefit/cubefit" -d head.img.small.fld -v head.target.img -r "$rows" -c "$cols" -s "$slices" \
  -I "$iterations" -V 0 -o head.fitted.fld > cubefit.log
echo "iteration log: $work_abs/cubefit.log (last line: $(tail -n 1 cubefit.log))"

step "padwarp head.fitted.fld head.full.fld -d $full_size -s $box"
"$bin/programs/padwarp/padwarp" head.fitted.fld head.full.fld -d "$full_size" -s "$box"

step "results in $work_abs"
cat <<RESULTS
  head.img             label volume, $X x $Y x $Z bytes (0, 10, 150, 250)
  smallsize.txt        full size ($full_size) and crop box ($box)
  head.img.small.img   cropped labels, $rows x $cols x $slices bytes
  head.img.small.fld   identity field on the crop, 3 float32 per voxel as (y, x, z)
  head.target.img      target cube volumes, $((rows - 1)) x $((cols - 1)) x $((slices - 1)) float32
  head.fitted.fld      cubefit's fitted field on the crop (positions)
  cubefit.log          cubefit's iteration log
  head.full.fld        padwarp's full-size field, $X x $Y x $Z x 3 float32
RESULTS
