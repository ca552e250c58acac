#!/usr/bin/env bash
# Phone photos through the whole command, read back with exiftool, a reader
# of our own making nowhere: a motion photo keeps its video at the offset
# its XMP gives from the end, a Multi-Picture file's second image is where
# its MPF index says, the EXIF thumbnail carries the text, --strip-gps
# leaves no GPS tag in EXIF or XMP, and -P keeps the source's time.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"
command -v exiftool >/dev/null || fail "exiftool is missing (see packages.txt)"

# be16/be32 N: N as big-endian bytes.
byte() { printf "\\$(printf %03o $(($1 & 255)))"; }
be16() { byte $(($1 >> 8)); byte "$1"; }
be32() { be16 $(($1 >> 16)); be16 $(($1 & 65535)); }

# mpf_app2 PRIMARY_SIZE SECOND_SIZE SECOND_OFFSET: an APP2 segment with an
# MPF index of two images, big-endian, 90 bytes.
mpf_app2()
{
    printf '\377\342'; be16 88; printf 'MPF\0MM\0\052'; be32 8; be16 3
    be16 0xB000; be16 7; be32 4; printf '0100'
    be16 0xB001; be16 4; be32 1; be32 2
    be16 0xB002; be16 7; be32 32; be32 50
    be32 0
    be32 0x20030000; be32 "$1"; be32 0; be32 0
    be32 0x00010002; be32 "$2"; be32 "$3"; be32 0
}

mkdir -p in
photo base.jpg 640 480
convert base.jpg -resize 160x120 -quality 90 JPEG:thumb.jpg
exiftool -q -overwrite_original '-ThumbnailImage<=thumb.jpg' -GPSLatitude=48.8566 -GPSLatitudeRef=N \
    -GPSLongitude=2.3522 -GPSLongitudeRef=E -XMP-exif:GPSLatitude=48.8566 -XMP-exif:GPSLongitude=2.3522 \
    -XMP-GCamera:MicroVideo=1 -XMP-GCamera:MicroVideoOffset=3000 base.jpg
[[ $(exiftool -s3 -GPSLatitudeRef base.jpg) == North ]] || fail "exiftool did not write the GPS position"

# The video: 3000 bytes that look like an MP4 file, end markers included.
{ printf '\0\0\0\030ftypmp42'; head -c 2984 /dev/zero | tr '\0' 'v'; printf '\377\331\377\330'; } >video.mp4
cat base.jpg video.mp4 >in/motion.jpg
[[ $(exiftool -s3 -MicroVideoOffset in/motion.jpg) == 3000 ]] || fail "the motion photo has no offset"

# A Multi-Picture file: the index right after SOI, the second image after the first.
photo second.jpg 200 150
primary=$(($(stat -c %s base.jpg) + 90))
{ head -c 2 base.jpg; mpf_app2 "$primary" "$(stat -c %s second.jpg)" $((primary - 10)); tail -c +3 base.jpg
  cat second.jpg; } >in/multi.jpg
exiftool -b -MPImage2:PreviewImage in/multi.jpg | cmp -s - second.jpg || fail "exiftool does not find the second image of the source"
touch -d '2001-02-03 04:05:06.123456789' in/motion.jpg in/multi.jpg

for way in blocks reencode; do
    option=()
    [[ $way == reencode ]] && option=(--reencode)
    step "$way: --strip-gps -P, text at (40, 40) in red"
    mark -q "${option[@]}" --strip-gps -P --text WATERMARK --size 30 --at 40,40 -o "$way" in/motion.jpg in/multi.jpg
    expect_status 0

    tail -c 3000 "$way/motion.jpg" | cmp -s - video.mp4 || fail "$way: the video is not the file's last 3000 bytes"
    [[ $(exiftool -s3 -MicroVideoOffset "$way/motion.jpg") == 3000 ]] || fail "$way: the offset of the video changed"
    exiftool -b -MPImage2:PreviewImage "$way/multi.jpg" | cmp -s - second.jpg ||
        fail "$way: the MPF index misses the second image"
    [[ $(exiftool -s3 -MPImage1:MPImageLength "$way/multi.jpg") == \
       $(($(stat -c %s "$way/multi.jpg") - $(stat -c %s second.jpg))) ]] ||
        fail "$way: the index does not give the primary's new size"

    for f in motion multi; do
        gps=$(exiftool -s -a -G1 -gps:all -xmp-exif:all "$way/$f.jpg")
        [[ -z $gps ]] || fail "$way/$f.jpg keeps GPS tags: $gps"
        [[ $(stat -c %y "$way/$f.jpg") == "$(stat -c %y "in/$f.jpg")" ]] || fail "$way/$f.jpg: the time was not kept"
        exiftool -b -ThumbnailImage "$way/$f.jpg" >"$way-$f-thumb.jpg"
        [[ $(identify -format '%wx%h' "$way-$f-thumb.jpg") == 160x120 ]] || fail "$way/$f.jpg: no thumbnail"
        # A quarter of the picture's size: the text's ink starts near (10, 10).
        box=$(red_box "$way-$f-thumb.jpg")
        [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "$way/$f.jpg: the thumbnail has no text ($box)"
        read -r w h x y <<<"${BASH_REMATCH[*]:1}"
        ((x >= 8 && x <= 14 && y >= 8 && y <= 16 && w > 3 * h)) || fail "$way/$f.jpg: thumbnail text at $box"
    done
done

step "without -P the result has its own time"
mark -q --text WATERMARK -o plain in/motion.jpg
expect_status 0
[[ $(stat -c %Y plain/motion.jpg) != "$(stat -c %Y in/motion.jpg)" ]] || fail "the time was kept without -P"
[[ -n $(exiftool -s3 -GPSLatitude plain/motion.jpg) ]] || fail "the GPS position went without --strip-gps"

step "all good"
