#!/usr/bin/env bash
# Times `shuiyin mark` on a 24 MP camera photo, text bottom-right through the
# block-preserving path: plain text against the same text from EXIF fields,
# with an outline, and sized relative to the picture, each alone and all
# together, as whole processes in one hyperfine run.
#
#   bench/mark_looks.sh --shuiyin PATH [--work DIR] [--warmup N] [--runs N]
#
#   --shuiyin a built shuiyin (Release)
#   --work    folder for the photo (kept between runs) and outputs;
#             default /tmp/shuiyin-looks
#   --warmup  untimed runs before each measurement (default 2)
#   --runs    timed runs per command (default 15)
#
# Needs hyperfine, ImageMagick, libjpeg-turbo-progs and exiftool (all in
# packages.txt). Not part of ./test.
set -euo pipefail

shuiyin=""
work=/tmp/shuiyin-looks
warmup=2
runs=15
while [ $# -gt 0 ]; do
    case "$1" in
    --shuiyin) shuiyin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "mark_looks.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need and first_command
. "$(dirname "$0")/measure.sh"
need hyperfine hyperfine
need cjpeg libjpeg-turbo-progs
need exiftool libimage-exiftool-perl
im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)
[ -x "$shuiyin" ] || die "no shuiyin at '$shuiyin' (give --shuiyin)"

mkdir -p "$work/out"
# A camera's photo: baseline, standard tables, the EXIF its fields read.
photo="$work/photo-6000x4000.jpg"
if [ ! -s "$photo" ]; then
    "$im" -size 6000x4000 gradient:'#3a6ea5-#e8c39e' -attenuate 0.55 +noise Gaussian ppm:- |
        cjpeg -quality 90 >"$photo.part"
    exiftool -q -overwrite_original -Artist='Studio Lin' -DateTimeOriginal='2023:07:04 18:05:09' \
        -Make=Canon -Model='Canon EOS R5' "$photo.part"
    mv "$photo.part" "$photo"
fi

# 36 points are 48 pixels, 1.2 % of the 4000-pixel shorter edge.
mark="$shuiyin mark -q --colour white --gravity SouthEast -o $work/out"
hyperfine -N --warmup "$warmup" --runs "$runs" --export-markdown "$work/looks.md" \
    -n "plain text" "$mark --text '© 2023 Studio Lin' --size 36 --margin 40 $photo" \
    -n "fields" "$mark --text '© {DateTimeOriginal:%Y} {Artist}' --size 36 --margin 40 $photo" \
    -n "outline" "$mark --text '© 2023 Studio Lin' --size 36 --margin 40 --outline 3 $photo" \
    -n "relative size" "$mark --text '© 2023 Studio Lin' --size 1.2% --margin 1% $photo" \
    -n "all three" "$mark --text '© {DateTimeOriginal:%Y} {Artist}' --size 1.2% --margin 1% --outline 6% $photo"
echo "load: $(load)" >&2
cat "$work/looks.md"
