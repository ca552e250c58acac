#!/usr/bin/env bash
# Times `shuiyin mark` on TIFF and HEIC pictures against ImageMagick and vips,
# as whole processes on the same pictures, text and position, each tool
# writing the source's format and compression. Prints a Markdown report on
# standard output.
#
#   bench/formats_tiff_heic.sh [--shuiyin PATH] [--work DIR] [--warmup N] [--runs N] [--size WxH]
#
#   --shuiyin  a Release build of shuiyin (default: build-bench-rel/src/app/shuiyin)
#   --work     folder for the generated pictures and outputs (default /tmp/shuiyin-tiff-heic)
#   --size     the pictures' size (default 3000x2000, a 6-megapixel scan)
#
# Needs hyperfine, ImageMagick with TIFF and HEIC, vips and heif-enc: all in
# packages.txt. Not part of ./test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
shuiyin=$root/build-bench-rel/src/app/shuiyin
work=/tmp/shuiyin-tiff-heic
warmup=1
runs=5
size=3000x2000
while [ $# -gt 0 ]; do
    case "$1" in
    --shuiyin) shuiyin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
[ -x "$shuiyin" ] || { echo "no shuiyin at $shuiyin (build it Release, or give --shuiyin)" >&2; exit 2; }
for tool in hyperfine convert vips heif-enc; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (see packages.txt)" >&2; exit 2; }
done
mkdir -p "$work/in" "$work/out"
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
q() { printf '%q' "$1"; }

# The same red text for every tool, its top-left corner at (100, 100), 48
# pixels high; vips composites a text it renders beforehand, as the JPEG
# comparison does.
x=100 y=100 pixels=48 baseline=140
font=$(fc-match -f '%{file}' 'DejaVu Sans')

# Photo-like sources: a gradient with grain, as a scanner or camera gives.
base="$work/in/base-$size.png"
[ -s "$base" ] || convert -size "$size" gradient:'#3a6ea5-#e8c39e' -attenuate 0.55 +noise Gaussian "$base"
declare -A make=(
    [lzw8.tif]="-depth 8 -compress LZW"
    [deflate16.tif]="-depth 16 -compress Zip"
    [jpeg.tif]="-depth 8 -compress JPEG -quality 90 -define tiff:rows-per-strip=64"
)
for name in "${!make[@]}"; do
    # shellcheck disable=SC2086
    [ -s "$work/in/$name" ] || convert "$base" ${make[$name]} "$work/in/$name"
done
[ -s "$work/in/photo.heic" ] || heif-enc -q 75 -o "$work/in/photo.heic" "$base" >/dev/null

vips_text="vips text $(q "$work/out/text.v") '<span foreground=\"red\">WATERMARK</span>' --rgba --dpi 96 --font 'DejaVu Sans 36' --fontfile $(q "$font")"
declare -A vips_save=([lzw8.tif]="[compression=lzw]" [deflate16.tif]="[compression=deflate]"
                      [jpeg.tif]="[compression=jpeg,Q=90]" [photo.heic]="[Q=75]")

echo "# TIFF and HEIC: shuiyin mark against ImageMagick and vips"
echo
echo "$size pixels, $runs runs after $warmup warm-up, $(nproc) cores; $(convert -version | head -n 1 | sed 's/^Version: //;s| https.*||'); vips $(vips --version | cut -d- -f2); $(dpkg-query -W -f 'libtiff6 ${Version}' libtiff6 2>/dev/null), $(dpkg-query -W -f 'libheif1 ${Version}' libheif1 2>/dev/null)"
echo
for name in lzw8.tif deflate16.tif jpeg.tif photo.heic; do
    in="$work/in/$name"
    o="$work/out"
    hyperfine --warmup "$warmup" --runs "$runs" --export-markdown "$o/$name.md" \
        -n "shuiyin mark" "$(q "$shuiyin") mark -q --text WATERMARK --size ${pixels}px --colour red --at $x,$y -o $(q "$o/shuiyin") $(q "$in")" \
        -n "ImageMagick" "convert $(q "$in") -fill red -font $(q "$font") -pointsize $pixels -annotate +$x+$baseline WATERMARK $(q "$o/im-$name")" \
        -n "vips text + composite2" "$vips_text && vips composite2 $(q "$in") $(q "$o/text.v") $(q "$o/vips-$name${vips_save[$name]}") over --x $x --y $y" \
        >/dev/null
    echo "## $name ($(stat -c %s "$in") bytes)"
    echo
    cat "$o/$name.md"
    echo
    printf '| Output | Bytes |\n|:---|---:|\n'
    printf '| shuiyin mark | %s |\n| ImageMagick | %s |\n| vips | %s |\n\n' "$(stat -c %s "$o/shuiyin/$name")" \
        "$(stat -c %s "$o/im-$name")" "$(stat -c %s "$o/vips-$name")"
done
