#!/usr/bin/env bash
# Times the block-preserving writer on a 24-megapixel progressive photo
# against jpegtran -copy all (which only copies, draws nothing, and writes a
# sequential file), as whole processes, A and B in turn with farm-bench: the
# library driven by jpegblocks_tool, then the whole `shuiyin mark` command.
# One line of text at 36 points (48 pixels) near the top-left and near the
# bottom-right corner. Prints a Markdown report on standard output.
#
#   bench/jpegblocks_vs_jpegtran.sh [--tool PATH] [--shuiyin PATH] [--work DIR] [--runs N]
#
#   --tool     a built jpegblocks_tool; without it the script builds one
#              (Release) in build-bench-rel
#   --shuiyin  a built shuiyin; without it the script builds one there too
#   --work  folder for the generated photo (kept between runs) and the
#           outputs; default /tmp/shuiyin-jpegblocks
#   --runs  timed runs per command (default 5)
#
# Then what the drawing costs in quality, against the full re-encode (the
# window's picture with the text, encoded at quality 90 as the program
# does): blocks changed, file sizes, PSNR against the window's picture with
# the text, over the whole photo and over the rows the text does not reach,
# and crop.png in the work folder (source, block writer, full re-encode).
#
# Needs farm-bench, ImageMagick and cjpeg/jpegtran/djpeg (packages.txt).
# Not part of ./test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tool=""
shuiyin=""
work=/tmp/shuiyin-jpegblocks
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
    --tool) tool=$2; shift 2 ;;
    --shuiyin) shuiyin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "jpegblocks_vs_jpegtran.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die and need
. "$here/measure.sh"
for command in farm-bench convert compare montage cjpeg jpegtran djpeg; do
    command -v "$command" >/dev/null 2>&1 || die "'$command' is missing"
done

if [ -z "$tool" ] || [ -z "$shuiyin" ]; then
    build_release jpegblocks_tool shuiyin
    [ -n "$tool" ] || tool="$release/tests/jpegblocks_tool"
    [ -n "$shuiyin" ] || shuiyin="$release/src/app/shuiyin"
fi
[ -x "$tool" ] || die "no tool at $tool"
[ -x "$shuiyin" ] || die "no shuiyin at $shuiyin"
tool=$(realpath "$tool")
shuiyin=$(realpath "$shuiyin")

mkdir -p "$work"
cd "$work"
# A photo-like picture: a plasma fractal (detail at every scale), lightly
# blurred, with sensor-like noise; progressive at quality 90, 4:2:0.
if [ ! -f progressive.jpg ]; then
    convert -size 6000x4000 -seed 11 plasma:grey60-skyblue -blur 0x1 -attenuate 0.15 +noise Gaussian photo.ppm
    cjpeg -quality 90 -progressive photo.ppm >progressive.jpg
    rm photo.ppm
fi

text="水印 Watermark 2024"
export QT_QPA_PLATFORM=offscreen
echo "## Progressive source: block-preserving writer vs jpegtran -copy all"
echo
echo "Source: $(identify -format '%wx%h, %b' progressive.jpg), progressive, quality 90, 4:2:0; text \"$text\" at 48 pixels."
echo
mkdir -p mark
for place in "top-left:100 100:--at 100,100" "bottom-right:5300 3900:--gravity SouthEast --margin 10"; do
    IFS=: read -r name at options <<<"$place"
    read -r x y <<<"$at"
    summary=$("$tool" progressive.jpg "out-$name.jpg" "$x" "$y" 48 "$text")
    djpeg -strict "out-$name.jpg" >/dev/null || die "the $name output does not decode cleanly"
    # shellcheck disable=SC2086 # the options are words
    mark=("$shuiyin" mark --text "$text" --size 36 $options --suffix "-$name" -o mark progressive.jpg)
    "${mark[@]}" 2>/dev/null
    djpeg -strict "mark/progressive-$name.jpg" >/dev/null || die "shuiyin mark's $name output does not decode cleanly"
    echo "### Text near the $name corner ($summary; output $(stat -c %s "out-$name.jpg") bytes)"
    echo
    echo "The block writer driven by jpegblocks_tool:"
    echo
    echo '```'
    farm-bench -n "$runs" --timeout 900 --vs "jpegtran -copy all -outfile jpegtran.jpg progressive.jpg" -- \
        "$tool" progressive.jpg "out-$name.jpg" "$x" "$y" 48 "$text"
    echo '```'
    echo
    echo "The whole command, \`shuiyin mark\` (output $(stat -c %s "mark/progressive-$name.jpg") bytes):"
    echo
    echo '```'
    farm-bench -n "$runs" --timeout 900 --vs "jpegtran -copy all -outfile jpegtran.jpg progressive.jpg" -- "${mark[@]}"
    echo '```'
    echo
done
echo "### Quality: the text near the bottom-right corner"
echo
"$tool" progressive.jpg out-quality.jpg 5300 3900 48 "$text" --drawn drawn.ppm >summary.txt
cjpeg -quality 90 -dct float -sample 2x2 drawn.ppm >full.jpg
djpeg -dct float progressive.jpg >source.ppm
djpeg -dct float out-quality.jpg >blocks.ppm
djpeg -dct float full.jpg >full.ppm
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 || true; }
above() { convert "$1" -crop 6000x3840+0+0 +repage "$2"; }
above drawn.ppm drawn-above.ppm
above blocks.ppm blocks-above.ppm
above full.ppm full-above.ppm
echo "| | block writer | full re-encode |"
echo "|---|---|---|"
echo "| blocks changed | $(cut -d' ' -f1 summary.txt) | all |"
echo "| file size (source $(stat -c %s progressive.jpg) bytes) | $(stat -c %s out-quality.jpg) | $(stat -c %s full.jpg) |"
echo "| PSNR against the drawn picture, whole photo | $(psnr drawn.ppm blocks.ppm) dB | $(psnr drawn.ppm full.ppm) dB |"
echo "| PSNR against it above row 3840 (no text) | $(psnr drawn-above.ppm blocks-above.ppm) dB | $(psnr drawn-above.ppm full-above.ppm) dB |"
echo
# 160 x 96 pixels at the text's start, enlarged three times without
# smoothing so that single blocks show, side by side.
for f in source blocks full; do convert "$f.ppm" -crop 160x96+5288+3880 +repage -filter point -resize 300% "$f-crop.png"; done
montage -label source source-crop.png -label "block writer" blocks-crop.png -label "full re-encode" full-crop.png \
    -tile 3x1 -geometry +6+6 -font DejaVu-Sans -pointsize 20 crop.png
rm -f ./*.ppm ./*-crop.png
echo "Crop side by side (source, block writer, full re-encode): $work/crop.png"
echo
echo "### Reference: jpegtran writing progressive (-copy all -progressive) vs sequential"
echo
echo '```'
farm-bench -n "$runs" --timeout 900 --vs "jpegtran -copy all -outfile jpegtran.jpg progressive.jpg" -- \
    jpegtran -copy all -progressive -outfile jpegtran-progressive.jpg progressive.jpg
echo '```'
