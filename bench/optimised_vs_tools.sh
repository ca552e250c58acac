#!/usr/bin/env bash
# Times `shuiyin mark` (the whole command) on a 24 MP photo stored as
# ImageMagick stores it by default (quality 92, 4:4:4, Huffman tables made
# to measure) with the text at the top-left and at the bottom-right, beside
# the djpeg | cjpeg floor and `jpegtran -copy all`, in one hyperfine run;
# each command's peak memory from GNU time. Then the path each mark took
# (--verbose), the output's growth, and how far the marked file's pixels
# are from those of the same picture stored with the standard tables and
# marked the same way (ImageMagick and cjpeg give it the same quantised
# coefficients, so a writer that keeps them and draws exactly gives the same
# pixels), and a crop of the text beside the source's and a full
# re-encode's (crop.png in the work folder). Prints a Markdown report on
# standard output.
#
#   bench/optimised_vs_tools.sh [--shuiyin PATH] [--work DIR] [--warmup N] [--runs N]
#
#   --shuiyin a built shuiyin; without it the script builds one (Release)
#             in build-bench-rel
#   --work    folder for the pictures (kept between runs) and outputs;
#             default /tmp/shuiyin-optimised
#   --warmup  untimed runs before each measurement (default 2)
#   --runs    timed runs per command (default 10)
#
# Needs hyperfine, GNU time, ImageMagick, python3 and libjpeg-turbo-progs
# (all in packages.txt). Not part of ./test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

shuiyin=""
work=/tmp/shuiyin-optimised
warmup=2
runs=10
while [ $# -gt 0 ]; do
    case "$1" in
    --shuiyin) shuiyin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "optimised_vs_tools.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need, first_command, measure, speed_report_head, speed_table, megabytes and load
. "$here/measure.sh"

need hyperfine hyperfine
need djpeg libjpeg-turbo-progs
need cjpeg libjpeg-turbo-progs
need jpegtran libjpeg-turbo-progs
need python3 python3
[ -x /usr/bin/time ] || die "GNU time is missing (package: time)"
im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)

if [ -z "$shuiyin" ]; then
    build_release shuiyin
    shuiyin="$release/src/app/shuiyin"
fi
[ -x "$shuiyin" ] || die "no shuiyin at '$shuiyin'"
shuiyin=$(realpath "$shuiyin")

mkdir -p "$work/out"
work=$(cd "$work" && pwd)
out="$work/out"

# A photo-like 6000 x 4000 picture (a plasma fractal, detail at every
# scale, lightly blurred, with sensor-like noise), written by ImageMagick
# with its defaults, and by cjpeg at the same quality and sampling with
# the standard tables.
photo="$work/photo-imagemagick.jpg"
standard="$work/photo-standard.jpg"
if [ ! -s "$photo" ] || [ ! -s "$standard" ]; then
    echo "Generating $photo ..." >&2
    "$im" -size 6000x4000 -seed 11 plasma:grey60-skyblue -blur 0x1 -attenuate 0.15 +noise Gaussian "$work/photo.ppm"
    "$im" "$work/photo.ppm" "JPEG:$photo.part"
    cjpeg -quality 92 -sample 1x1 -outfile "$standard.part" "$work/photo.ppm"
    rm -f "$work/photo.ppm"
    mv "$photo.part" "$photo"
    mv "$standard.part" "$standard"
fi

q() { printf '%q' "$1"; }
mark="$(q "$shuiyin") mark --text 水印测试 --size 36 -o $(q "$out")"

cases() {
    local in=$1 tag=$2
    local o="$out/$tag"
    printf '%s\t%s\n' \
        "floor: djpeg piped to cjpeg" "djpeg -dct float $(q "$in") | cjpeg -dct float -quality 92 -sample 1x1 > $(q "$o-floor.jpg")" \
        "jpegtran -copy all" "jpegtran -copy all -outfile $(q "$o-jpegtran.jpg") $(q "$in")" \
        "shuiyin mark, text top-left" "$mark --at 100,100 --suffix -top-left $(q "$in")" \
        "shuiyin mark, text bottom-right" "$mark --gravity SouthEast --margin 10 --suffix -bottom-right $(q "$in")"
}

# The PSNR (dB) of one marked file against another over a region
# "x0,y0,x1,y1", both decoded by djpeg; "same" when no pixel differs.
psnr() {
    python3 - "$1" "$2" "$3" <<'PY'
import math, subprocess, sys
def pixels(path):
    raw = subprocess.run(["djpeg", "-pnm", path], check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while raw[at:at + 1].isspace(): at += 1
        end = at
        while not raw[end:end + 1].isspace(): end += 1
        fields.append(raw[at:end]); at = end
    return int(fields[1]), int(fields[2]), raw[at + 1:]
w, h, a = pixels(sys.argv[1])
_, _, b = pixels(sys.argv[2])
x0, y0, x1, y1 = map(int, sys.argv[3].split(","))
total = count = 0
for y in range(y0, y1):
    ra = a[(y * w + x0) * 3:(y * w + x1) * 3]
    rb = b[(y * w + x0) * 3:(y * w + x1) * 3]
    total += sum((p - q) ** 2 for p, q in zip(ra, rb)); count += len(ra)
print("%.2f" % (10 * math.log10(255 * 255 / (total / count))) if total else "same")
PY
}

start_load=$(load)
speed_report_head >"$work/report.md"

tag=$(basename "$photo" .jpg)
cases "$photo" "$tag" >"$work/$tag.cases"
rm -f "$work/$tag.results"
measure "$work/$tag.cases" "$work/$tag.results"
speed_table "$tag ($(megabytes "$photo"))" "$work/$tag.results" >>"$work/report.md"

{
    echo
    echo "| Picture | Text | Path | Output growth | Against the standard-table file's output: PSNR of the text's region (dB) / whole picture |"
    echo "|---|---|---|---:|---:|"
} >>"$work/report.md"
for place in top-left bottom-right; do
    if [ "$place" = top-left ]; then where=(--at 100,100); else where=(--gravity SouthEast --margin 10); fi
    # The text's MCUs and more: 36 points are 48 pixels, "水印测试" four glyphs of them.
    if [ "$place" = top-left ]; then region="0,0,512,256"; else region="5488,3744,6000,4000"; fi
    # The standard-table file first: it is the other's reference.
    for picture in "$standard" "$photo"; do
        tag=$(basename "$picture" .jpg)
        result="$out/$tag-$place.jpg"
        way=$("$shuiyin" mark -v --text 水印测试 --size 36 -o "$out" "${where[@]}" --suffix "-$place" "$picture" 2>/dev/null |
            sed -E 's/.*\((.*)\)$/\1/')
        djpeg -strict -outfile /dev/null "$result" || die "$result does not decode cleanly"
        growth=$(awk -v a="$(stat -c %s "$picture")" -v b="$(stat -c %s "$result")" 'BEGIN { printf "%+.3f %%", (b - a) * 100 / a }')
        quality="(the reference)"
        if [ "$picture" = "$photo" ]; then
            reference="$out/$(basename "$standard" .jpg)-$place.jpg"
            whole=differ
            cmp -s <(djpeg -pnm "$result") <(djpeg -pnm "$reference") && whole=same
            quality="$(psnr "$result" "$reference" "$region") / $whole"
        fi
        echo "| $tag | $place | $way | $growth | $quality |" >>"$work/report.md"
    done
done

# The start of the bottom-right text on the ImageMagick photo, enlarged three
# times without smoothing: source, block writer and the full re-encode
# (--reencode, quality 92 as the source) side by side.
"$shuiyin" mark --text 水印测试 --size 36 --gravity SouthEast --margin 10 --reencode --quality 92 -o "$out" \
    --suffix -reencoded "$photo" 2>/dev/null
(
    cd "$out"
    tag=$(basename "$photo" .jpg)
    for f in "$photo" "$tag-bottom-right.jpg" "$tag-reencoded.jpg"; do
        djpeg -pnm "$f" | "$im" - -crop 240x96+5756+3900 +repage -filter point -resize 300% "crop-$(basename "$f" .jpg).png"
    done
    montage -label source "crop-$tag.png" -label "block writer" "crop-$tag-bottom-right.png" \
        -label "full re-encode" "crop-$tag-reencoded.png" -tile 3x1 -geometry +6+6 -font DejaVu-Sans -pointsize 20 \
        "$work/crop.png"
    rm -f crop-*.png
)

{
    echo
    echo "Load average (1, 5, 15 min): $start_load at the start, $(load) at the end."
    echo
    echo "Crop side by side (source, block writer, full re-encode): $work/crop.png"
} >>"$work/report.md"
cat "$work/report.md"
