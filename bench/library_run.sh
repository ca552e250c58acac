#!/usr/bin/env bash
# Times `shuiyin mark` over a library of many small pictures, as whole
# processes with hyperfine: a first run that marks them all (where the
# accounting of every file, reading each one's first bytes, must not slow
# the run down), and a --no-clobber re-run over the finished results (where
# only the accounting is left, and which should take well under a second).
# With --baseline, another build (an earlier commit) is timed the same way.
#
#   bench/library_run.sh --shuiyin PATH [--baseline PATH] [--work DIR]
#                        [--count N] [--runs N]
#
#   --shuiyin  a built shuiyin (Release)
#   --baseline another built shuiyin to compare with (optional)
#   --work     folder for the pictures (kept between runs) and the results;
#              default /tmp/shuiyin-library
#   --count    pictures in the library (default 10000), each a copy of one
#              64 x 48 baseline JPEG, so that the run is all per-file cost
#   --runs     timed runs of the first run (default 3); the re-run gets 10
#
# Needs hyperfine, ImageMagick and libjpeg-turbo-progs (all in packages.txt).
# Not part of ./test.
set -euo pipefail

shuiyin=""
baseline=""
work=/tmp/shuiyin-library
count=10000
runs=3
while [ $# -gt 0 ]; do
    case "$1" in
    --shuiyin) shuiyin=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "library_run.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need and first_command
. "$(dirname "$0")/measure.sh"
need hyperfine hyperfine
need cjpeg libjpeg-turbo-progs
im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)
[ -x "$shuiyin" ] || die "no shuiyin at '$shuiyin' (give --shuiyin)"
[ -z "$baseline" ] || [ -x "$baseline" ] || die "no shuiyin at '$baseline'"

library="$work/library-$count"
if [ ! -f "$library/.complete" ]; then
    rm -rf "$library"
    mkdir -p "$library"
    "$im" -size 64x48 gradient:'#3a6ea5-#e8c39e' -attenuate 0.55 +noise Gaussian ppm:- |
        cjpeg -quality 90 >"$work/photo-64x48.jpg"
    # Real copies, 500 a process: links would all share one file's pages.
    seq -f "$library/IMG_%05g.jpg" 1 "$count" |
        xargs -n 500 sh -c 'tee "$@" <"$0" >/dev/null' "$work/photo-64x48.jpg"
    # Made last and hidden: the runs skip it, as they skip any hidden name.
    touch "$library/.complete"
fi

# The files a run wrote, so that a broken build does not time as fast.
check() {
    local written
    written=$(find "$1" -type f | wc -l)
    [ "$written" -eq "$count" ] || die "$2 wrote $written results, not $count"
}

for build in "$shuiyin" $baseline; do
    name=$([ "$build" = "$shuiyin" ] && echo this || echo baseline)
    out="$work/out-$name"
    # -r: a build from before folders were marked without it takes the same run.
    mark="$build mark --text 水印测试 -q -r -o $out $library"
    echo "== $name: $build" >&2
    hyperfine -N --warmup 0 --runs "$runs" --prepare "rm -rf $out" \
        -n "$name: mark $count pictures" "$mark"
    check "$out" "$name"
    hyperfine -N --warmup 1 --runs 10 \
        -n "$name: --no-clobber re-run over $count results" "$build mark --text 水印测试 -q -r --no-clobber -o $out $library"
    check "$out" "$name"
done
echo "load: $(load)" >&2
