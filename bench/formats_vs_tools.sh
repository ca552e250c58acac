#!/usr/bin/env bash
# Times `shuiyin mark` on PNG and WebP pictures against ImageMagick and vips,
# as whole processes on the same pictures, text and place. Prints a Markdown
# report on standard output.
#
#   bench/formats_vs_tools.sh [--shuiyin PATH] [--work DIR] [--warmup N] [--runs N] [--size WxH]
#
#   --shuiyin a Release shuiyin; without it the script builds one in build-bench-rel
#   --work    folder for the generated pictures (kept between runs) and outputs;
#             default /tmp/shuiyin-formats
#   --warmup  untimed runs before each measurement (default 1)
#   --runs    timed runs per command (default 5)
#   --size    the pictures' size (default 3000x2000)
#
# vips runs twice: at its own defaults, and at the settings nearest
# shuiyin's (PNG: zlib level 1 and the Sub filter, where shuiyin also takes
# zlib's run-length strategy, which vips cannot be asked for; WebP: libwebp
# method 3 lossy, effort 2 lossless), so that the codec work is alike.
# Needs hyperfine, GNU time, ImageMagick, vips and cwebp: all in packages.txt.
# Not part of ./test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

shuiyin=""
work=/tmp/shuiyin-formats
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
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "formats_vs_tools.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need, first_command, measure, megabytes and load
. "$here/measure.sh"

need hyperfine hyperfine
need vips libvips-tools
need cwebp webp
[ -x /usr/bin/time ] || die "GNU time is missing (package: time)"
im=$(first_command imagemagick convert-im6.q16 convert-im6 convert)
font=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc
[ -f "$font" ] || die "$font is missing (package: fonts-wqy-zenhei)"

if [ -z "$shuiyin" ]; then
    build_release shuiyin
    shuiyin="$release/src/app/shuiyin"
fi
shuiyin=$(realpath "$shuiyin")

mkdir -p "$work/out"
work=$(cd "$work" && pwd)
out="$work/out"
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The same mark for every tool, as compare_tools.sh draws it on JPEG.
text="水印测试"
x=100
y=100
points=36
pixels=$((points * 96 / 72))
baseline=$((y + pixels * 5 / 6))

# Photo-like pixels: a colour gradient with Gaussian grain.
source="$work/photo-$size.ppm"
[ -s "$source" ] || "$im" -size "$size" gradient:'#3a6ea5-#e8c39e' -attenuate 0.55 +noise Gaussian -depth 8 "ppm:$source"
[ -s "$work/rgb8.png" ] || "$im" "$source" -depth 8 "PNG24:$work/rgb8.png"
[ -s "$work/rgb16.png" ] || "$im" "$source" -depth 16 "PNG48:$work/rgb16.png"
[ -s "$work/lossy.webp" ] || cwebp -quiet -q 80 "$source" -o "$work/lossy.webp"
[ -s "$work/lossless.webp" ] || cwebp -quiet -lossless "$source" -o "$work/lossless.webp"

q() { printf '%q' "$1"; }

# cases PICTURE EXTENSION IM_OPTIONS VIPS_DEFAULT VIPS_OURS
cases() {
    local in=$1 ext=$2 imopts=$3 vdefault=$4 vours=$5
    local o="$out/${in##*/}"
    local markup="<span foreground=\"red\">$text</span>"
    local vtext="vips text $(q "$o-text.v") $(q "$markup") --rgba --dpi 96 --font $(q "WenQuanYi Zen Hei $points") --fontfile $(q "$font")"
    printf '%s\t%s\n' \
        "shuiyin mark (ours)" "$(q "$shuiyin") mark -q --text $(q "$text") --size $points --at $x,$y -o $(q "$o-mark") $(q "$in")" \
        "shuiyin mark --jobs 1" "$(q "$shuiyin") mark -q --jobs 1 --text $(q "$text") --size $points --at $x,$y -o $(q "$o-mark1") $(q "$in")" \
        "ImageMagick" "$(q "$im") $(q "$in") -fill red -font $(q "$font") -pointsize $pixels -annotate +$x+$baseline $(q "$text") $imopts $(q "$o-im.$ext")" \
        "vips, its defaults" "$vtext && vips composite2 $(q "$in") $(q "$o-text.v") $(q "$o-vips.$ext$vdefault") over --x $x --y $y" \
        "vips, our settings" "$vtext && vips composite2 $(q "$in") $(q "$o-text.v") $(q "$o-vipsours.$ext$vours") over --x $x --y $y"
}

table() {
    local title=$1 results=$2
    awk -F'\t' -v title="$title" '
        NR == 1 { ours = $2 }
        { printf "| %s | %s | %.3f | %.3f | %.2f | %.3f | %.0f |\n", title, $1, $2, $5, $2 / ours, $3, $4 / 1024 }' \
        "$results"
}

start_load=$(load)
{
    echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
    echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); load at start $start_load"
    echo "Tools: $("$im" -version | head -n 1 | sed 's/^Version: //;s| https.*||'); $(vips --version); hyperfine $(hyperfine --version | cut -d' ' -f2)"
    echo "Runs: $warmup warm-up and $runs timed runs per command; $size pictures in $work"
    echo
    echo "| Picture | Tool | Median (s) | Fastest (s) | ×ours | CPU (s) | Peak RSS (MB) |"
    echo "|---|---|---:|---:|---:|---:|---:|"
} >"$work/report.md"

while IFS="|" read -r picture ext imopts vdefault vours; do
    # measure reads its cases into a variable called name: the loop's is another.
    cases "$work/$picture" "$ext" "$imopts" "$vdefault" "$vours" >"$work/cases-$picture.tsv"
    : >"$work/results-$picture.tsv"
    echo "Timing $picture ..." >&2
    measure "$work/cases-$picture.tsv" "$work/results-$picture.tsv"
    table "$picture ($(megabytes "$work/$picture"))" "$work/results-$picture.tsv" >>"$work/report.md"
done <<'PICTURES'
rgb8.png|png|||[compression=1,filter=sub]
rgb16.png|png|||[compression=1,filter=sub]
lossy.webp|webp|-quality 80|[Q=80]|[Q=80,effort=3]
lossless.webp|webp|-define webp:lossless=true|[lossless]|[lossless,effort=2]
PICTURES
echo >>"$work/report.md"
echo "Load at the end: $(load)" >>"$work/report.md"
cat "$work/report.md"
