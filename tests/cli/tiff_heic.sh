#!/usr/bin/env bash
# TIFF and HEIC through the whole command, made with ImageMagick, tiffcp and
# heif-enc and read back with tiffinfo, heif-info, exiftool and ImageMagick:
# each result keeps its format, extension and metadata, the red text lands
# where it was asked for in the picture as shown, refusals and damaged files
# are failure lines with nothing written, and --in-place marks only once.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"
for tool in exiftool tiffinfo tiffcp heif-enc heif-info; do
    command -v "$tool" >/dev/null || fail "$tool is missing (see packages.txt)"
done

# field FILE TAG: one value as exiftool prints it.
field() { exiftool -s3 "-$2" "$1"; }

mkdir -p in
convert -size 320x240 gradient:'#A0C8FF-#305070' base.png
convert base.png -depth 8 -compress LZW in/lzw8.tif
convert base.png -depth 16 -compress Zip -define tiff:predictor=2 in/deflate16.tif
convert base.png -colorspace Gray -depth 8 -compress None in/grey.tif
convert base.png -depth 8 -compress JPEG -quality 80 -define tiff:rows-per-strip=16 in/jpeg.tif
convert base.png -depth 8 -compress LZW p1.tif
convert -size 100x80 xc:orange -depth 8 -compress LZW p2.tif
tiffcp p1.tif p2.tif in/pages.tif
exiftool -q -overwrite_original -Artist=Shuiyin -XMP-dc:Title=Harbour in/lzw8.tif in/deflate16.tif in/pages.tif
convert base.png -quality 92 src.jpg
exiftool -q -overwrite_original -Artist=Shuiyin -XMP-dc:Title=Harbour -Orientation#=6 src.jpg
heif-enc -q 70 -o in/phone.heic src.jpg >/dev/null
[[ $(field in/phone.heic Orientation) == "Rotate 90 CW" ]] || fail "heif-enc did not keep the orientation"

step "fields in the text come from a TIFF's own tags and a HEIC's EXIF"
mark -q --text '{Artist}' -o fields in/lzw8.tif in/phone.heic
expect_status 0
mark -q --text '{Model}' -o fields-missing in/lzw8.tif
expect_status 1
expect_line "in/lzw8.tif: no Model in its EXIF."

step "mark every file at (20, 30) of the picture as shown, in red"
mark -q --text WATERMARK --size 24 --color red --at 20,30 -o out in
expect_status 0
for f in lzw8 deflate16 grey jpeg pages; do
    [[ -s out/$f.tif ]] || fail "no out/$f.tif"
    before=$(tiffinfo in/$f.tif 2>/dev/null | grep -E 'Compression Scheme|Bits/Sample|Photometric' | sort)
    after=$(tiffinfo out/$f.tif 2>/dev/null | grep -E 'Compression Scheme|Bits/Sample|Photometric' | sort)
    [[ $before == "$after" ]] || fail "$f: the form changed: $before -> $after"
done
for f in lzw8.tif deflate16.tif pages.tif phone.heic; do
    [[ $(field out/$f Artist) == Shuiyin && $(field out/$f Title) == Harbour ]] || fail "$f: EXIF or XMP lost"
done
[[ $(tiffinfo out/pages.tif 2>/dev/null | grep -c 'TIFF Directory') == 2 ]] || fail "pages.tif lost its second page"
cmp -s <(convert 'in/pages.tif[1]' rgb:-) <(convert 'out/pages.tif[1]' rgb:-) || fail "the second page changed"
for f in lzw8 deflate16 jpeg pages; do
    box=$(red_box "out/$f.tif[0]")
    [[ $box =~ ^[0-9]+x[0-9]+\+(2[0-9]|3[0-9])\+(3[0-9]|4[0-9])$ ]] || fail "$f: the red ink is at $box"
done
# Grey stays grey: the red text is there as its grey.
[[ $(identify -format '%[channels]' out/grey.tif) == gray* ]] || fail "grey.tif turned colour"
cmp -s <(convert in/grey.tif gray:-) <(convert out/grey.tif gray:-) && fail "grey.tif has no mark"

# HEIF readers do not turn a HEIC by its EXIF orientation: the text lands at
# (20, 30) of the stored picture, and the orientation is kept as it was.
[[ $(field out/phone.heic Orientation) == "Rotate 90 CW" ]] || fail "phone.heic lost its orientation"
heif-info out/phone.heic | grep -q 'image: 320x240' || fail "phone.heic changed its size"
convert out/phone.heic phone.png
box=$(red_box phone.png)
[[ $box =~ ^[0-9]+x[0-9]+\+(1[5-9]|2[0-9]|3[0-9])\+(2[5-9]|3[0-9]|4[0-9])$ ]] || fail "phone.heic: the red ink is at $box"

step "refused and damaged files are failure lines, with nothing written"
convert base.png -colorspace CMYK -compress LZW bad-cmyk.tif
head -c 3000 in/lzw8.tif >bad-cut.tif
head -c 2000 in/phone.heic >bad-cut.heic
mark -q --text WATERMARK -o bad bad-cmyk.tif bad-cut.tif bad-cut.heic
expect_status 1
grep -q 'bad-cmyk.tif.*CMYK' "$WORK/stderr" || { cat "$WORK/stderr"; fail "no CMYK line"; }
grep -q 'bad-cut.tif.*TIFF image is not valid' "$WORK/stderr" || { cat "$WORK/stderr"; fail "no line for the cut TIFF"; }
grep -q 'bad-cut.heic.*HEIF image is not valid' "$WORK/stderr" || { cat "$WORK/stderr"; fail "no line for the cut HEIC"; }
[[ ! -e bad || -z $(ls -A bad) ]] || fail "a refused file left a result: $(ls bad)"

step "--max-pixels refuses from the header"
mark -q --text WATERMARK --max-pixels 1000 -o big in/lzw8.tif in/phone.heic
expect_status 1
[[ $(grep -c 'max-pixels' "$WORK/stderr") == 2 ]] || { cat "$WORK/stderr"; fail "not refused by size"; }

step "--strip-gps is refused rather than ignored"
mark -q --text WATERMARK --strip-gps -o gps in/lzw8.tif in/phone.heic
expect_status 1
[[ $(grep -c 'strip-gps' "$WORK/stderr") == 2 ]] || { cat "$WORK/stderr"; fail "--strip-gps not refused"; }
[[ ! -e gps || -z $(ls -A gps) ]] || fail "a refused file left a result"

step "--in-place twice marks once"
cp in/lzw8.tif in/phone.heic .
mark -q --text WATERMARK --in-place lzw8.tif phone.heic
expect_status 0
cp lzw8.tif once.tif
cp phone.heic once.heic
mark --text WATERMARK --in-place lzw8.tif phone.heic
expect_status 0
cmp -s lzw8.tif once.tif && cmp -s phone.heic once.heic || fail "a second run marked again"
echo ok
