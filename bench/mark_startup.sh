#!/usr/bin/env bash
# Times the start-up of `shuiyin mark` as whole processes in one hyperfine
# run: `shuiyin --version` (loading the program and Qt, nothing else), the
# mark of a 64 x 64 JPEG (Qt's application object and the fonts besides) and
# of a 24 MP baseline photo through the block-preserving path.
#
#   bench/mark_startup.sh --shuiyin PATH [--work DIR] [--warmup N] [--runs N]
#
#   --shuiyin a built shuiyin (Release)
#   --work    folder for the pictures (kept between runs) and outputs;
#             default /tmp/shuiyin-startup
#   --warmup  untimed runs before each measurement (default 3)
#   --runs    timed runs per command (default 20)
#
# Needs hyperfine, ImageMagick and libjpeg-turbo-progs (all in packages.txt).
# Not part of ./test.
set -euo pipefail

shuiyin=""
work=/tmp/shuiyin-startup
warmup=3
runs=20
while [ $# -gt 0 ]; do
    case "$1" in
    --shuiyin) shuiyin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "mark_startup.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need and first_command
. "$(dirname "$0")/measure.sh"
need hyperfine hyperfine
need cjpeg libjpeg-turbo-progs
im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)
[ -x "$shuiyin" ] || die "no shuiyin at '$shuiyin' (give --shuiyin)"

mkdir -p "$work/out"
# Photo-like pictures as a camera stores them: baseline, standard tables.
for size in 64x64 6000x4000; do
    picture="$work/photo-$size.jpg"
    if [ ! -s "$picture" ]; then
        "$im" -size "$size" gradient:'#3a6ea5-#e8c39e' -attenuate 0.55 +noise Gaussian ppm:- |
            cjpeg -quality 90 >"$picture.part"
        mv "$picture.part" "$picture"
    fi
done

mark="$shuiyin mark -q --text 水印测试 --size 36 -o $work/out"
hyperfine -N --warmup "$warmup" --runs "$runs" \
    -n "shuiyin --version" "$shuiyin --version" \
    -n "mark 64x64" "$mark --at 0,0 $work/photo-64x64.jpg" \
    -n "mark 6000x4000, blocks kept" "$mark --at 100,100 $work/photo-6000x4000.jpg"
