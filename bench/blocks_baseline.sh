#!/usr/bin/env bash
# CPU time and peak memory of the block-preserving writer as a command
# (jpegblocks_tool: the picture read, one line of text drawn at 48 pixels,
# which is 36 points, the output streamed to its file) on a 24-megapixel
# baseline photo in colour (4:2:0) and in grey, the colour one also with
# Huffman tables made for it (-optimize), progressive, and arithmetic-coded
# (which only the transcoder writes), text near the top-left and near the
# bottom-right corner. Prints a Markdown table on standard output:
# the least CPU time (user + system) and the largest peak RSS of N runs, the
# path the writer took, and whether the output is byte for byte the first
# tool's. Give two tools to compare two builds.
#
#   bench/blocks_baseline.sh [--tool PATH]... [--work DIR] [--runs N]
#
#   --tool  a built jpegblocks_tool (repeatable); without one the script
#           builds one (Release) in build-bench-rel
#   --work  folder for the generated photos (kept between runs) and the
#           outputs; default /tmp/shuiyin-blocks-baseline
#   --runs  runs per command (default 3)
#
# Needs GNU time, ImageMagick and cjpeg/djpeg (packages.txt). Not part of
# ./test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tools=()
work=/tmp/shuiyin-blocks-baseline
runs=3
while [ $# -gt 0 ]; do
    case "$1" in
    --tool) tools+=("$(realpath "$2")"); shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "blocks_baseline.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die and build_release
. "$here/measure.sh"
for command in convert cjpeg djpeg; do
    command -v "$command" >/dev/null 2>&1 || die "'$command' is missing"
done
[ -x /usr/bin/time ] || die "GNU time is missing (package: time)"

if [ ${#tools[@]} -eq 0 ]; then
    build_release jpegblocks_tool
    tools=("$release/tests/jpegblocks_tool")
fi
for tool in "${tools[@]}"; do [ -x "$tool" ] || die "no tool at $tool"; done

mkdir -p "$work"
cd "$work"
# A photo-like picture: a plasma fractal (detail at every scale), lightly
# blurred, with sensor-like noise; baseline at quality 90, standard tables.
if [ ! -f colour.jpg ] || [ ! -f grey.jpg ] || [ ! -f optimised.jpg ] || [ ! -f progressive.jpg ] ||
    [ ! -f arithmetic.jpg ]; then
    convert -size 6000x4000 -seed 11 plasma:grey60-skyblue -blur 0x1 -attenuate 0.15 +noise Gaussian photo.ppm
    cjpeg -quality 90 photo.ppm >colour.jpg
    cjpeg -quality 90 -grayscale photo.ppm >grey.jpg
    cjpeg -quality 90 -optimize photo.ppm >optimised.jpg
    cjpeg -quality 90 -progressive photo.ppm >progressive.jpg
    cjpeg -quality 90 -arithmetic photo.ppm >arithmetic.jpg
    rm photo.ppm
fi

text="水印 Watermark 2024"
export QT_QPA_PLATFORM=offscreen
echo "| Tool | Source | Text | CPU (s) | Peak RSS (MiB) | Path | Same output as the first tool |"
echo "|---|---|---|---:|---:|---|---|"
first=1
for tool in "${tools[@]}"; do
    for source in colour grey optimised progressive arithmetic; do
        for place in "top-left:100 100" "bottom-right:5300 3900"; do
            name=${place%%:*}
            read -r x y <<<"${place#*:}"
            best="" peak=0 summary=""
            for _ in $(seq "$runs"); do
                summary=$(/usr/bin/time -f "%U %S %M" -o time.txt "$tool" "$source.jpg" out.jpg "$x" "$y" 48 "$text" 2>/dev/null)
                read -r user system rss <time.txt
                cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
                if [ -z "$best" ] || awk -v a="$cpu" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$cpu; fi
                [ "$rss" -gt "$peak" ] && peak=$rss
            done
            djpeg -strict out.jpg >/dev/null || die "the $source $name output does not decode cleanly"
            same=yes
            if [ $first = 1 ]; then mv out.jpg "first-$source-$name.jpg"; else cmp -s out.jpg "first-$source-$name.jpg" || same=no; fi
            echo "| $tool | $source ($(stat -c %s "$source.jpg") bytes) | $name | $best | $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }') | ${summary#*, } | $same |"
        done
    done
    first=0
done
rm -f out.jpg time.txt first-*.jpg
