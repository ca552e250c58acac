#!/usr/bin/env bash
# PNG and WebP pictures, made here by ImageMagick and cwebp: each marked in
# its own format and form (bit depth, grey, palette, alpha, lossless or
# lossy), its metadata read back the same with exiftool and the format's own
# tools, the ink where a BMP of the same size gets it, and damaged, cut
# short or animated files refused without a file written.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"
for tool in exiftool cwebp dwebp webpmux webpinfo img2webp; do
    command -v "$tool" >/dev/null || fail "$tool is missing (see packages.txt)"
done

MARK=(--text 'Mark 水印' --size 18% --colour red --gravity center)

# The colour type and bit depth a PNG's header gives: "2 8".
png_form() { identify -format '%[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig]' "$1"; }

# expect_box_near BOX REFERENCE: two "WxH+X+Y" boxes within a pixel of each
# other at every edge (blending over another ground may tip an edge pixel).
expect_box_near()
{
    local a b
    read -r -a a <<<"$(tr 'x+' '  ' <<<"$1")"
    read -r -a b <<<"$(tr 'x+' '  ' <<<"$2")"
    [[ ${#a[@]} -eq 4 && ${a[0]} -gt 0 ]] || fail "no ink found: '$1'"
    local i
    for i in 0 1 2 3; do
        ((a[i] - b[i] <= 2 && b[i] - a[i] <= 2)) || fail "the ink lies at $1, not at $2 like a BMP's ($3)"
    done
}

# reference_box W H: where the ink lands on a BMP of W x H.
reference_box()
{
    convert -size "$1x$2" xc:'#6080A0' -type TrueColor "BMP3:ref-$1x$2.bmp"
    mark "${MARK[@]}" -o ref "ref-$1x$2.bmp"
    red_box "ref/ref-$1x$2.bmp"
}

# A minimal ICC profile: a header and no tags, enough to be carried and compared.
{
    printf '\0\0\0\x84none\x02\x10\0\0mntrRGB XYZ '
    head -c 12 /dev/zero
    printf 'acspAPPL'
    head -c 88 /dev/zero
} >profile.icc

step "PNG sources of every form"
mkdir png
gradient=(-size 240x160 gradient:'#A0C8FF-#305070')
grey=(-size 240x160 gradient:gray80-gray20)
convert "${gradient[@]}" -depth 8 PNG24:png/rgb8.png
convert "${gradient[@]}" -depth 16 PNG48:png/rgb16.png
convert "${grey[@]}" -define png:color-type=0 -define png:bit-depth=8 png/grey8.png
convert "${grey[@]}" -depth 16 -define png:color-type=0 -define png:bit-depth=16 png/grey16.png
convert "${grey[@]}" -alpha set -depth 8 -define png:color-type=4 png/greyalpha8.png
convert -size 240x160 xc:white -define png:color-type=0 -define png:bit-depth=1 png/grey1.png
# A few flat colours leave room in the palette for the mark's; a gradient's 8 do not.
convert -size 240x160 xc:'#6080A0' -fill '#305070' -draw 'rectangle 0,0 60,160' -colors 4 PNG8:png/palette.png
convert "${gradient[@]}" -alpha set -region 100x160+0+0 -alpha transparent +region -colors 8 PNG8:png/palettealpha.png
convert "${gradient[@]}" -alpha set -channel A -evaluate set 0 +channel PNG32:png/clear8.png
convert "${gradient[@]}" -depth 16 -alpha set -channel A -evaluate set 40% +channel PNG64:png/rgba16.png
long_text=$(printf 'a picture described at length, %.0s' {1..20})
exiftool -q -overwrite_original -PNG:Comment='kept comment' -PNG:Author='张三' "-ICC_Profile<=profile.icc" png/rgb8.png
exiftool -q -z -overwrite_original -PNG:Description="$long_text" png/rgb8.png

ref=$(reference_box 240 160)
mark "${MARK[@]}" -v -o png-out png
expect_status 0
while read -r name form; do
    [[ $(png_form "png-out/$name.png") == "$form" ]] ||
        fail "png-out/$name.png is '$(png_form "png-out/$name.png")', not '$form' (from '$(png_form "png/$name.png")')"
    expect_box_near "$(convert "png-out/$name.png" -background white -flatten png:- | red_box png:-)" "$ref" "$name"
done <<'TABLE'
rgb8 2 8
rgb16 2 16
grey8 2 8
grey16 2 16
greyalpha8 6 8
grey1 2 8
palette 3 8
palettealpha 6 8
clear8 6 8
rgba16 6 16
TABLE
grep -qE '^png/rgb8\.png -> png-out/rgb8\.png \(PNG [0-9.]+ kB, the source [0-9.]+ (kB|bytes)\)$' stdout ||
    fail "-v did not give the sizes: $(cat stdout)"

step "PNG: what lies beside the pixels is kept"
fields=(-s3 -Comment -Author -Description -Gamma -WhitePointX -BackgroundColor)
[[ $(exiftool "${fields[@]}" png-out/rgb8.png) == "$(exiftool "${fields[@]}" png/rgb8.png)" ]] ||
    fail "the text or colour chunks changed: $(exiftool "${fields[@]}" png-out/rgb8.png)"
exiftool -b -ICC_Profile png-out/rgb8.png | cmp -s - profile.icc || fail "the ICC profile was not kept"
exiftool -v3 png/rgb8.png | grep -q zTXt || fail "the source has no zTXt chunk to keep"
exiftool -v3 png-out/rgb8.png | grep -q zTXt || fail "the zTXt chunk was not kept as zTXt"
[[ $(identify -format '%[png:IHDR.color-type-orig]' png-out/clear8.png) == 6 ]] &&
    [[ $(convert png-out/clear8.png -alpha extract -format '%[fx:maxima]' info:) == 1 ]] ||
    fail "the mark on a transparent picture cannot be seen"

step "PNG: white ink leaves grey grey, at its depth"
mark --text 'Mark' --size 18% --colour white --gravity center -o png-white png/grey8.png png/grey16.png
[[ $(png_form png-white/grey8.png) == "0 8" && $(png_form png-white/grey16.png) == "0 16" ]] ||
    fail "grey under white ink became $(png_form png-white/grey8.png) and $(png_form png-white/grey16.png)"

step "PNG: the EXIF orientation of eXIf decides where the text reads upright"
cp png/rgb8.png png-turned.png
exiftool -q -overwrite_original -Orientation#=6 png-turned.png
turned_ref=$(reference_box 160 240)
mark "${MARK[@]}" -o turned png-turned.png
[[ $(exiftool -s3 -Orientation# turned/png-turned.png) == 6 ]] || fail "the orientation was not kept"
expect_box_near "$(convert turned/png-turned.png -rotate 90 png:- | red_box png:-)" "$turned_ref" "turned PNG"

step "WebP sources: lossy and lossless, with and without alpha, with metadata"
mkdir webp
convert "${gradient[@]}" -depth 8 PNG24:plain.png
convert "${gradient[@]}" -alpha set -channel A -evaluate set 50% +channel PNG32:alpha.png
cwebp -quiet -q 90 plain.png -o webp/lossy.webp
cwebp -quiet -q 80 alpha.png -o webp/lossyalpha.webp
cwebp -quiet -lossless plain.png -o webp/lossless.webp
cwebp -quiet -lossless -exact alpha.png -o webp/losslessalpha.webp
webpmux -set icc profile.icc webp/lossy.webp -o webp/lossy.webp
exiftool -q -overwrite_original -XMP-dc:Title='kept title' -Artist='某人' webp/lossy.webp
mark "${MARK[@]}" -o webp-out webp
expect_status 0
while read -r name format alpha; do
    info=$(webpinfo "webp-out/$name.webp")
    grep -q "Format: $format" <<<"$info" || fail "webp-out/$name.webp is not $format: $info"
    if [[ $alpha == yes ]]; then grep -q 'Alpha: 1' <<<"$info"; else ! grep -q 'Alpha: 1' <<<"$info"; fi ||
        fail "webp-out/$name.webp: alpha is not '$alpha': $info"
    dwebp -quiet "webp-out/$name.webp" -o "$name-out.png"
    expect_box_near "$(convert "$name-out.png" -background white -flatten png:- | red_box png:-)" "$ref" "$name"
done <<'TABLE'
lossy Lossy no
lossyalpha Lossy yes
lossless Lossless no
losslessalpha Lossless yes
TABLE
fields=(-s3 -Title -Artist)
[[ $(exiftool "${fields[@]}" webp-out/lossy.webp) == "$(exiftool "${fields[@]}" webp/lossy.webp)" ]] ||
    fail "XMP or EXIF changed: $(exiftool "${fields[@]}" webp-out/lossy.webp)"
exiftool -b -ICC_Profile webp-out/lossy.webp | cmp -s - profile.icc || fail "the ICC profile was not kept"
dwebp -quiet webp/losslessalpha.webp -pam -o before.pam
dwebp -quiet webp-out/losslessalpha.webp -pam -o after.pam
[[ $(compare -metric AE before.pam after.pam null: 2>&1 || true) -lt $((240 * 160 / 4)) ]] ||
    fail "a lossless picture changed beyond the mark"

step "WebP: the quality is the source's, or --quality"
cwebp -quiet -q 30 plain.png -o low.webp
cwebp -quiet -q 95 plain.png -o high.webp
mark "${MARK[@]}" -o q low.webp high.webp
mark "${MARK[@]}" --quality 30 -o q30 high.webp
low=$(stat -c %s q/low.webp) high=$(stat -c %s q/high.webp) asked=$(stat -c %s q30/high.webp)
((low * 2 < high)) || fail "a low-quality source came out $low bytes against $high for a high one"
((asked * 2 < high)) || fail "--quality 30 gave $asked bytes against $high"

step "WebP: the EXIF orientation decides where the text reads upright"
cp webp/lossless.webp webp-turned.webp
exiftool -q -overwrite_original -Orientation#=6 webp-turned.webp
mark "${MARK[@]}" -o turned webp-turned.webp
dwebp -quiet turned/webp-turned.webp -o webp-turned.png
expect_box_near "$(convert webp-turned.png -rotate 90 png:- | red_box png:-)" "$turned_ref" "turned WebP"

step "--strip-gps takes the position out of EXIF and XMP, keeping the rest"
cp png/rgb8.png gps.png
cp webp/lossless.webp gps.webp
for f in gps.png gps.webp; do
    exiftool -q -overwrite_original -GPSLatitude=48.85 -GPSLatitudeRef=N -XMP-exif:GPSLongitude=2.35 \
        -Make=Camera "$f"
    [[ -n $(exiftool -s3 -EXIF:GPSLatitude -XMP:GPSLongitude "$f") ]] || fail "$f carries no position to strip"
done
mark "${MARK[@]}" --strip-gps -o stripped gps.png gps.webp
expect_status 0
for f in gps.png gps.webp; do
    [[ -z $(exiftool -s3 -EXIF:GPSLatitude -XMP:GPSLongitude "stripped/$f") ]] ||
        fail "stripped/$f still carries a position: $(exiftool -s3 -GPS:all -XMP:GPSLongitude "stripped/$f")"
    [[ $(exiftool -s3 -Make "stripped/$f") == Camera ]] || fail "stripped/$f lost its other EXIF"
done
mark "${MARK[@]}" -o unstripped gps.png
[[ -n $(exiftool -s3 -EXIF:GPSLatitude unstripped/gps.png) ]] || fail "the position went without --strip-gps"

step "fields in the text come from each picture's own EXIF"
mark --text '{Make} {name}' -o fields gps.png gps.webp
expect_status 0
mark --text '{Model}' -o fields-missing gps.png
expect_status 1
expect_line "gps.png: no Model in its EXIF."
[[ ! -e fields-missing/gps.png ]] || fail "a picture without the field was written"

step "damaged, cut short and animated files fail with a clear line and leave nothing"
mkdir bad
head -c 600 png/rgb16.png >bad/cut.png
cp png/rgb8.png bad/crc.png
idat=$(grep -obUaP 'IDAT' bad/crc.png | head -1 | cut -d: -f1)
printf '\xff\xff' | dd of=bad/crc.png bs=1 seek=$((idat + 10)) conv=notrunc status=none
{ head -c 33 png/rgb8.png; printf '\0\0\0\x08acTL\0\0\0\x02\0\0\0\0\0\0\0\0'; tail -c +34 png/rgb8.png; } >bad/apng.png
head -c 2000 webp/lossy.webp >bad/cut.webp
img2webp -loop 0 -lossy plain.png alpha.png -o bad/anim.webp >/dev/null
printf 'RIFF\x04\0\0\0WEBP' >bad/empty.webp
mark "${MARK[@]}" -o bad-out bad
expect_status 1
expect_line "bad/cut.png: Premature end of PNG file."
# libpng names the chunk, and the CRC or the damaged data it meets first.
grep -qE '^bad/crc.png: IDAT: (CRC error|invalid .*)\.$' stderr || fail "no line for the damaged IDAT: $(cat stderr)"
expect_line "bad/apng.png: An animated PNG (APNG): only still pictures are marked."
expect_line "bad/cut.webp: Premature end of WebP file."
expect_line "bad/anim.webp: An animated WebP: only still pictures are marked."
grep -q '^bad/empty.webp: ' stderr || fail "an empty WebP was not refused"
[[ ! -e bad-out ]] || fail "a refused picture left $(find bad-out -type f)"

step "--max-pixels is checked from the header"
mark "${MARK[@]}" --max-pixels 30000 -o big png/rgb16.png webp/lossless.webp
expect_status 1
expect_line "png/rgb16.png: The picture is 240 x 160 pixels (38,400), more than --max-pixels allows (30,000)"
[[ ! -e big ]] || fail "a picture over the limit was written"

step "--in-place results are known again; a pipe gives what a file gives"
mkdir again
cp png/palette.png webp/lossy.webp again/
mark "${MARK[@]}" --in-place again
summary_line="2 written, 0 failed, 0 kept, 0 skipped of 2 files in $(summary_seconds) s"
expect_line "$summary_line"
cp again/palette.png first.png
mark "${MARK[@]}" --in-place again
expect_line "0 written, 0 failed, 2 kept, 0 skipped of 2 files in $(summary_seconds) s"
cmp -s again/palette.png first.png || fail "a tagged PNG was marked again"
status=0
"$SHUIYIN" mark -q "${MARK[@]}" - <webp/lossless.webp >piped.webp 2>stderr || status=$?
expect_status 0
cmp -s piped.webp webp-out/lossless.webp || fail "the pipe's WebP is not what a file gives"
