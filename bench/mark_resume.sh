#!/usr/bin/env bash
# Times an --in-place run of `shuiyin mark` started again over a library it
# has marked already: 10,000 small JPEGs in ten folders, each tagged by the
# first run, all passed over as kept. The tag is found from each file's
# first segments, so the run costs the walk of the folder, an open and a
# few small reads a file, and the command's start-up.
#
#   bench/mark_resume.sh --shuiyin PATH [--work DIR] [--count N] [--warmup N] [--runs N]
#
#   --shuiyin a built shuiyin (Release)
#   --work    folder for the pictures (kept between runs); default /tmp/shuiyin-resume
#   --count   pictures in the library (default 10000)
#   --warmup  untimed runs before the measurement (default 1)
#   --runs    timed runs (default 10)
#
# Needs hyperfine and ImageMagick (both in packages.txt). Not part of ./test.
set -euo pipefail

shuiyin=""
work=/tmp/shuiyin-resume
count=10000
warmup=1
runs=10
while [ $# -gt 0 ]; do
    case "$1" in
    --shuiyin) shuiyin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "mark_resume.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need and first_command
. "$(dirname "$0")/measure.sh"
need hyperfine hyperfine
im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)
[ -x "$shuiyin" ] || die "no shuiyin at '$shuiyin' (give --shuiyin)"

library="$work/library-$count"
if [ ! -f "$library.marked" ]; then
    rm -rf "$library"
    mkdir -p "$library"
    "$im" -size 160x120 gradient:'#3a6ea5-#e8c39e' -quality 90 "$work/photo.jpg"
    for ((i = 0; i < count; ++i)); do
        folder="$library/$((i / 1000))"
        mkdir -p "$folder"
        cp "$work/photo.jpg" "$folder/p$i.jpg"
    done
    echo "Marking $count pictures in place once ..." >&2
    "$shuiyin" mark --text 水印测试 -q -r --in-place "$library"
    : >"$library.marked"
fi

hyperfine -N --warmup "$warmup" --runs "$runs" \
    -n "in-place re-run over $count marked pictures" "$shuiyin mark --text 水印测试 -q -r --in-place $library"
