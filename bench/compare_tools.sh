#!/usr/bin/env bash
# Times our watermark pipeline against the tools people use instead, as whole
# processes on the same pictures, text and position, and our hex dump and
# restore against xxd. Prints a Markdown report on standard output.
#
#   bench/compare_tools.sh [--tool PATH] [--work DIR] [--warmup N] [--runs N] [--sizes "WxH ..."]
#                          [--batch N] [--no-hex]
#
#   --tool    a built watermark_tool (hex_tool is taken from the same folder,
#             shuiyin from ../src/app); without it the script builds them
#             (Release) in build-bench-rel
#   --work    folder for the generated pictures (kept between runs) and outputs;
#             default /tmp/shuiyin-compare
#   --warmup  untimed runs before each measurement (default 2)
#   --runs    timed runs per command (default 10)
#   --sizes   pictures to generate (default "1024x768 3000x2000 6000x4000")
#   --batch   also mark N photos of 1024 x 768 in one run each: `shuiyin mark
#             --jobs 2` against mogrify and a vips loop (default 0: not)
#   --no-hex  leave out the hexadecimal dump and restore
#
# Needs hyperfine, GNU time (/usr/bin/time), ImageMagick, GraphicsMagick,
# vips, djpeg/cjpeg and xxd: all in packages.txt. Not part of ./test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

tool=""
work=/tmp/shuiyin-compare
warmup=2
runs=10
sizes="1024x768 3000x2000 6000x4000"
batch=0
hex=1
while [ $# -gt 0 ]; do
    case "$1" in
    --tool) tool=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --batch) batch=$2; shift 2 ;;
    --no-hex) hex=0; shift ;;
    -h | --help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare_tools.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need, first_command, measure, megabytes and load
. "$here/measure.sh"

need hyperfine hyperfine
need gm graphicsmagick
need vips libvips-tools
need djpeg libjpeg-turbo-progs
need cjpeg libjpeg-turbo-progs
need xxd xxd
[ -x /usr/bin/time ] || die "GNU time is missing (package: time)"

im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)
mogrify=$(first_command imagemagick mogrify-im6.q16 mogrify-im6 mogrify)

font=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc
[ -f "$font" ] || die "$font is missing (package: fonts-wqy-zenhei)"

if [ -z "$tool" ]; then
    build_release shuiyin watermark_tool hex_tool
    tool="$release/bench/watermark_tool"
fi
[ -x "$tool" ] || die "no watermark_tool at '$tool'"
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
hextool=$(dirname "$tool")/hex_tool
[ -x "$hextool" ] || die "no hex_tool beside '$tool'"
shuiyin=$(dirname "$tool")/../src/app/shuiyin
[ -x "$shuiyin" ] || die "no shuiyin in $(dirname "$tool")/../src/app"
shuiyin=$(realpath "$shuiyin")

mkdir -p "$work/out"
work=$(cd "$work" && pwd)
out="$work/out"
# Qt wants a private runtime folder and complains on every start without one.
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The same watermark for every tool: red "水印测试", 36 points at 96 pixels per
# inch (48 pixels), the top-left corner of the text at (100, 100). ImageMagick
# and GraphicsMagick take a size in pixels (72 per inch) and place the
# baseline, which lies about 40 pixels below the top for this face; vips
# places the top-left corner of its rendered text.
text="水印测试"
x=100
y=100
points=36
pixels=$((points * 96 / 72))
baseline=$((y + pixels * 5 / 6))

# Photo-like pictures, fast to make at any size: a colour gradient with
# Gaussian grain, stored as a camera would (quality 90, chroma 2 x 2).
for size in $sizes; do
    picture="$work/photo-$size.jpg"
    if [ ! -s "$picture" ]; then
        echo "Generating $picture ..." >&2
        "$im" -size "$size" gradient:'#3a6ea5-#e8c39e' -attenuate 0.55 +noise Gaussian \
            -sampling-factor 2x2 -quality 90 "jpg:$picture.part"
        mv "$picture.part" "$picture"
    fi
done
largest=$(for size in $sizes; do echo "$size"; done | sort -t x -k1,1n | tail -n 1)
large_jpeg="$work/photo-$largest.jpg"
# The largest picture's pixels as a 24-bit BMP: 72 MB for 6000 x 4000.
large_bmp="$work/photo-$largest.bmp"
if [ ! -s "$large_bmp" ]; then
    djpeg -bmp "$large_jpeg" >"$large_bmp.part"
    mv "$large_bmp.part" "$large_bmp"
fi

q() { printf '%q' "$1"; }


# Our tool as it would run if large buffers were backed by 2 MB pages: glibc
# then advises huge pages for every block it maps. Not how the program runs;
# it shows what that change in the program's allocations would be worth.
hugepages="GLIBC_TUNABLES=glibc.malloc.hugetlb=1"

# Each case: a name and a shell command; the floor comes first. ImageMagick
# keeps the input's chroma sampling (2 x 2 here); GraphicsMagick and vips
# write 1 x 1 at quality 90 unless told, so they also run with 2 x 2, as the
# floor and our encoder write.
watermark_cases() {
    local in=$1 tag=$2
    local o="$out/$tag"
    local draw="text $x,$baseline '$text'"
    local markup="<span foreground=\"red\">$text</span>"
    local vips_text
    vips_text="vips text $(q "$o-text.v") $(q "$markup") --rgba --dpi 96 --font $(q "WenQuanYi Zen Hei $points") --fontfile $(q "$font")"
    printf '%s\t%s\n' \
        "floor: djpeg piped to cjpeg" "djpeg -dct float $(q "$in") | cjpeg -dct float -quality 90 > $(q "$o-floor.jpg")" \
        "shuiyin mark --reencode (ours, streamed)" "$(q "$shuiyin") mark -q --reencode --text $(q "$text") --size $points --at $x,$y -o $(q "$o-mark") $(q "$in")" \
        "shuiyin mark --reencode --jobs 1 (one thread)" "$(q "$shuiyin") mark -q --reencode --jobs 1 --text $(q "$text") --size $points --at $x,$y -o $(q "$o-mark1") $(q "$in")" \
        "shuiyin mark (ours, blocks kept)" "$(q "$shuiyin") mark -q --text $(q "$text") --size $points --at $x,$y -o $(q "$o-blocks") $(q "$in")" \
        "watermark_tool (whole picture)" "$(q "$tool") $(q "$in") $(q "$o-ours.jpg") $(q "$text") $x $y $points" \
        "ours, huge pages (what-if)" "$hugepages $(q "$tool") $(q "$in") $(q "$o-ours-thp.jpg") $(q "$text") $x $y $points" \
        "ImageMagick" "$(q "$im") $(q "$in") -fill red -font $(q "$font") -pointsize $pixels -annotate +$x+$baseline $(q "$text") -quality 90 $(q "$o-im.jpg")" \
        "GraphicsMagick" "gm convert $(q "$in") -fill red -pointsize $pixels -font $(q "$font") -draw $(q "$draw") -quality 90 $(q "$o-gm.jpg")" \
        "GraphicsMagick, chroma 2x2" "gm convert $(q "$in") -fill red -pointsize $pixels -font $(q "$font") -draw $(q "$draw") -sampling-factor 2x2 -quality 90 $(q "$o-gm420.jpg")" \
        "vips text + composite2" "$vips_text && vips composite2 $(q "$in") $(q "$o-text.v") $(q "$o-vips.jpg[Q=90]") over --x $x --y $y" \
        "vips, chroma 2x2" "$vips_text && vips composite2 $(q "$in") $(q "$o-text.v") $(q "$o-vips420.jpg[Q=90,subsample-mode=on]") over --x $x --y $y"
}

# The dump rows first, then the restore rows; xxd leads each group.
hex_cases() {
    local in=$1 tag=$2
    local o="$out/$tag"
    printf '%s\t%s\n' \
        "xxd -p" "xxd -p $(q "$in") > $(q "$o.xxd.txt")" \
        "hex_tool --dump (ours)" "$(q "$hextool") --dump $(q "$in") $(q "$o.hex.txt")" \
        "xxd -r -p" "xxd -r -p $(q "$o.hex.txt") > $(q "$o.xxd.bin")" \
        "hex_tool --restore (ours)" "$(q "$hextool") --restore $(q "$o.hex.txt") $(q "$o.back.bin")"
}

# Many small photos in one run each; ours first, as the reference. mogrify
# is one process (ImageMagick's own threads included); the vips loop renders
# the text once and composites it onto each photo. The "2 at once" rows give
# both the two cores through xargs -P 2, as --jobs 2 has them.
batch_cases() {
    local in=$1 o=$2
    local markup="<span foreground=\"red\">$text</span>"
    local vips_text
    vips_text="vips text $(q "$o/text.v") $(q "$markup") --rgba --dpi 96 --font $(q "WenQuanYi Zen Hei $points") --fontfile $(q "$font")"
    local composite="vips composite2 \"\$f\" $(q "$o/text.v") \"$o/vips/\${f##*/}[Q=90,subsample-mode=on]\" over --x $x --y $y"
    local annotate="-fill red -font $(q "$font") -pointsize $pixels -annotate +$x+$baseline $(q "$text") -quality 90"
    printf '%s\t%s\n' \
        "shuiyin mark --reencode --jobs 2 (ours)" "$(q "$shuiyin") mark -q --reencode --jobs 2 --text $(q "$text") --size $points --at $x,$y -o $(q "$o/mark") $(q "$in")/*.jpg" \
        "mogrify" "$(q "$mogrify") -path $(q "$o/im") $annotate $(q "$in")/*.jpg" \
        "mogrify, 2 at once (xargs -P 2)" "printf '%s\\0' $(q "$in")/*.jpg | xargs -0 -P 2 -n $((batch / 2 + 1)) $(q "$mogrify") -path $(q "$o/im2") $annotate" \
        "vips loop" "$vips_text && for f in $(q "$in")/*.jpg; do $composite; done" \
        "vips loop, 2 at once (xargs -P 2)" "$vips_text && printf '%s\\0' $(q "$in")/*.jpg | xargs -0 -P 2 -I{} bash -c 'f={}; $composite'"
}

# Markdown rows: median, fastest run, the median's ratio to the first row, CPU
# time (mean), its ratio, peak memory.
table() {
    local title=$1 results=$2
    awk -F'\t' -v title="$title" '
        NR == 1 { floorWall = $2; floorCpu = $3 }
        { printf "| %s | %s | %.3f | %.3f | %.2f | %.3f | %.2f | %.0f |\n", title, $1, $2, $5, $2 / floorWall, $3, $3 / floorCpu, $4 / 1024 }' \
        "$results"
}


start_load=$(load)
{
    echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
    echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "Tools: $("$im" -version | head -n 1 | sed 's/^Version: //;s| https.*||'); $(gm version | head -n 1 | sed 's| http.*||'); $(vips --version); $(dpkg-query -W -f 'libjpeg-turbo-progs ${Version}' libjpeg-turbo-progs 2>/dev/null); xxd $(dpkg-query -W -f '${Version}' xxd 2>/dev/null); hyperfine $(hyperfine --version | cut -d' ' -f2)"
    echo "Runs: $warmup warm-up and $runs timed runs per command; pictures and outputs in $work"
    echo
    echo "Watermark: \"$text\" in red, $points points at 96 pixels per inch ($pixels pixels), top-left corner at ($x, $y), saved at quality 90."
    echo "\"×floor\" divides the median by the floor's on the same picture (decode + encode, no drawing). CPU is user + system time (mean); on a loaded machine the fastest run is the better guess of an idle one."
    echo "The what-if rows run our tool with glibc.malloc.hugetlb=1, which backs large allocations with 2 MB pages: not how the program runs today."
    echo
    echo "| Picture | Tool | Median (s) | Fastest (s) | ×floor | CPU (s) | CPU ×floor | Peak RSS (MB) |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
} >"$work/report.md"

for size in $sizes; do
    picture="$work/photo-$size.jpg"
    cases="$work/cases-$size.tsv"
    results="$work/results-$size.tsv"
    watermark_cases "$picture" "$size" >"$cases"
    : >"$results"
    echo "Timing the watermark on $size ..." >&2
    measure "$cases" "$results"
    for file in ours ours-thp im gm gm420 vips vips420 floor mark/photo-$size mark1/photo-$size blocks/photo-$size; do
        actual=$(gm identify -format '%wx%h' "$out/$size-$file.jpg")
        [ "$actual" = "$size" ] || die "$out/$size-$file.jpg is $actual, not $size"
    done
    cmp -s "$out/$size-ours.jpg" "$out/$size-mark/photo-$size.jpg" ||
        die "shuiyin mark and watermark_tool wrote different bytes for $size"
    table "$size ($(megabytes "$picture"))" "$results" >>"$work/report.md"
done

if [ "$batch" -gt 0 ]; then
    photos="$work/batch-$batch"
    if [ ! -s "$photos/p$(printf %04d "$batch").jpg" ]; then
        echo "Generating $batch photos of 1024 x 768 ..." >&2
        mkdir -p "$photos"
        # Twenty different photos, repeated: decoding time depends on content.
        for i in $(seq 1 20); do
            "$im" -size 1024x768 gradient:"#$(printf '%02x' $((i * 11)))6ea5-#e8c39e" -attenuate 0.55 +noise Gaussian \
                -sampling-factor 2x2 -quality 90 "jpg:$photos/variant-$i.jpg"
        done
        for i in $(seq 1 "$batch"); do
            cp "$photos/variant-$(((i - 1) % 20 + 1)).jpg" "$photos/p$(printf %04d "$i").jpg"
        done
        rm -f "$photos"/variant-*.jpg
    fi
    rm -rf "$out/batch"
    mkdir -p "$out/batch/im" "$out/batch/im2" "$out/batch/vips"
    cases="$work/cases-batch.tsv"
    results="$work/results-batch.tsv"
    batch_cases "$photos" "$out/batch" >"$cases"
    : >"$results"
    echo "Timing $batch photos of 1024 x 768 ..." >&2
    measure "$cases" "$results" 1 3
    for tool in mark im im2 vips; do
        count=$(find "$out/batch/$tool" -name 'p*.jpg' | wc -l)
        [ "$count" -eq "$batch" ] || die "$out/batch/$tool holds $count photos, not $batch"
    done
    {
        echo
        echo "$batch photos of 1024 x 768 in one run each, the same watermark; \"×ours\" divides by shuiyin mark's median. One warm-up and three timed runs."
        echo
        echo "| Photos | Tool | Median (s) | Fastest (s) | ×ours | CPU (s) | CPU ×ours | Peak RSS (MB) |"
        echo "|---|---|---:|---:|---:|---:|---:|---:|"
        table "$batch × 1024x768" "$results"
    } >>"$work/report.md"
fi

if [ "$hex" -eq 1 ]; then
{
    echo
    echo "Hexadecimal text: \"×xxd\" divides by xxd on the same file. Both restores read our dump (upper case, no line breaks)."
    echo
    echo "| File | Tool | Median (s) | Fastest (s) | ×xxd | CPU (s) | CPU ×xxd | Peak RSS (MB) |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
} >>"$work/report.md"
for file in "$large_jpeg" "$large_bmp"; do
    tag=$(basename "$file")
    cases="$work/cases-$tag.tsv"
    results="$work/results-$tag.tsv"
    hex_cases "$file" "$tag" >"$cases"
    : >"$results"
    echo "Timing the hex dump and restore on $tag ..." >&2
    measure "$cases" "$results"
    cmp -s "$file" "$out/$tag.back.bin" || die "our restore of $tag differs from the file"
    cmp -s "$file" "$out/$tag.xxd.bin" || die "xxd's restore of $tag differs from the file"
    cmp -s <(tr -d '\n' <"$out/$tag.xxd.txt" | tr 'a-f' 'A-F') "$out/$tag.hex.txt" ||
        die "our dump of $tag differs from xxd's"
    label="$tag ($(megabytes "$file"))"
    sed -n 1,2p "$results" >"$results.dump"
    sed -n 3,4p "$results" >"$results.restore"
    table "$label, dump" "$results.dump" >>"$work/report.md"
    table "$label, restore" "$results.restore" >>"$work/report.md"
done
fi
echo >>"$work/report.md"
echo "Load average (1, 5, 15 min): $start_load at the start, $(load) at the end." >>"$work/report.md"

cat "$work/report.md"
