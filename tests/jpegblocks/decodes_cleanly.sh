#!/usr/bin/env bash
# Every kind of source, made with cjpeg's options and ImageMagick (CMYK) and
# taken from the shared corpus, watermarked through the top-level entry and
# through the transcoder: the output decodes without a warning under
# djpeg -strict, ImageMagick (identify -regard-warnings) and vips
# (fail-on=warning), at the source's size.
#   decodes_cleanly.sh <jpegblocks_tool> [corpus folder]
set -euo pipefail
tool=$1
corpus=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A photo-like picture with an odd size, so that edge MCUs are partial.
convert -size 323x207 -seed 7 plasma:tomato-steelblue -attenuate 0.4 +noise Gaussian "$work/photo.ppm"

declare -A sources=(
    [ycc420]="-sample 2x2"
    [ycc422]="-sample 2x1"
    [ycc440]="-sample 1x2"
    [ycc444]="-sample 1x1 -quality 95"
    [progressive420]="-progressive"
    [progressive444]="-progressive -sample 1x1"
    [arithmetic]="-arithmetic"
    [arithmetic_progressive]="-arithmetic -progressive -sample 2x1"
    [restart_rows]="-restart 1"
    [restart_blocks]="-restart 3B -sample 1x2"
    [progressive_restart]="-progressive -restart 2B"
    [grey]="-grayscale"
    [grey_progressive]="-grayscale -progressive"
    [rgb]="-rgb"
)
for name in "${!sources[@]}"; do
    # shellcheck disable=SC2086  # the options are words on purpose
    cjpeg ${sources[$name]} "$work/photo.ppm" >"$work/$name.jpg"
done
convert "$work/photo.ppm" -colorspace CMYK -quality 85 "$work/cmyk.jpg"
convert "$work/photo.ppm" -colorspace CMYK -sampling-factor 2x2 -interlace JPEG "$work/cmyk_progressive.jpg"
if [[ -n $corpus && -d $corpus ]]; then
    for file in libjpeg-turbo/testorig.jpg libjpeg-turbo/testimgari.jpg jpeg-decoder/ycck.jpg \
        jpeg-decoder/restarts.jpg jpeg-decoder/progressive3.jpg jpeg-decoder/mozilla/jpg-size-33x33.jpg; do
        [[ -f $corpus/jpeg/valid/$file ]] && cp "$corpus/jpeg/valid/$file" "$work/corpus_$(basename "$file")"
    done
fi

count=0
for source in "$work"/*.jpg; do
    name=$(basename "$source" .jpg)
    size=$(identify -format '%wx%h' "$source")
    for way in entry transcode; do
        out="$work/out_${way}_$name.jpg"
        flag=()
        [[ $way == transcode ]] && flag=(--transcode)
        if ! "$tool" "$source" "$out" 11 9 24 "水印 Mark" "${flag[@]}" >/dev/null; then
            fail "$name ($way): the tool failed"
            continue
        fi
        cmp -s "$source" "$out" && fail "$name ($way): nothing was drawn"
        djpeg -strict "$out" >/dev/null 2>"$work/djpeg.log" || fail "$name ($way): djpeg -strict: $(cat "$work/djpeg.log")"
        got=$(identify -regard-warnings -format '%wx%h' "$out" 2>&1) || fail "$name ($way): identify: $got"
        [[ $got == "$size" ]] || fail "$name ($way): identify gives $got, the source is $size"
        vips copy "$out[fail-on=warning]" "$work/copy.v" 2>"$work/vips.log" || fail "$name ($way): vips: $(cat "$work/vips.log")"
        count=$((count + 1))
    done
done

echo "$count outputs checked, $failures failures"
[[ $failures -eq 0 ]]
