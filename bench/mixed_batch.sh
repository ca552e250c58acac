#!/usr/bin/env bash
# Times `shuiyin mark` on a batch of 40 photos of 12 to 24 MP, as a camera
# and the usual tools store them, against `jpegtran -copy all` over the same
# files two at a time: wall time, total CPU (user + system of every process)
# and the largest process's peak memory, the two commands taking turns. Then
# the same for each kind of file alone, with the path its pictures took
# (--verbose), and a clean decode of every result. Prints a Markdown report
# on standard output.
#
# The photos (sensor-like: a plasma fractal, lightly blurred, with Gaussian
# noise) are made once into the work folder, at a low priority:
#   - 13 baseline with the standard tables (cjpeg -quality 90),
#   - 13 with tables made to measure (ImageMagick's defaults),
#   - 14 progressive, half by jpegtran -progressive of a cjpeg file, half by
#     ImageMagick -interlace JPEG.
# The mark is the window's start text at 36 points in its start face and
# colour, placed at the bottom-right as the window places it: its position
# boxes at 290,260 of its 309 x 277 picture area.
#
#   bench/mixed_batch.sh [--shuiyin PATH] [--work DIR] [--runs N]
#
#   --shuiyin a built shuiyin; without it the script builds one (Release)
#             in build-bench-rel
#   --work    folder for the photos (kept between runs) and the outputs;
#             default /tmp/shuiyin-mixed-batch
#   --runs    timed runs of each command, taking turns (default 3)
#
# Needs GNU time, ImageMagick and libjpeg-turbo-progs (packages.txt).
# Not part of ./test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
shuiyin=""
work=/tmp/shuiyin-mixed-batch
runs=3
while [ $# -gt 0 ]; do
    case "$1" in
    --shuiyin) shuiyin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "mixed_batch.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need, first_command, build_release and load
. "$here/measure.sh"
need cjpeg libjpeg-turbo-progs
need djpeg libjpeg-turbo-progs
need jpegtran libjpeg-turbo-progs
[ -x /usr/bin/time ] || die "GNU time is missing (package: time)"
im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)

mkdir -p "$work/photos"
work=$(cd "$work" && pwd)
photos="$work/photos"

# Camera sizes from 12 to 24 MP, taken in turn.
sizes=(4000x3000 4240x2832 4608x3456 4896x3264 5184x3456 5472x3648 6000x4000)

# The kind of photo i (1 to 40), the first letter of its name: b baseline,
# o optimised, j progressive by jpegtran, i progressive (interlaced) by
# ImageMagick.
kind_of() {
    if [ "$1" -le 13 ]; then echo b; elif [ "$1" -le 26 ]; then echo o; elif [ $(($1 % 2)) -eq 0 ]; then echo j; else echo i; fi
}

make_photo() {
    local i=$1 kind name ppm
    kind=$(kind_of "$i")
    name=$(printf '%s%02d.jpg' "$kind" "$i")
    [ -s "$photos/$name" ] && return
    ppm="$work/photo-$i.ppm"
    echo "Generating $name (${sizes[$((i % ${#sizes[@]}))]}) ..." >&2
    nice "$im" -size "${sizes[$((i % ${#sizes[@]}))]}" -seed "$((100 + i))" plasma:grey60-skyblue -blur 0x1 \
        -attenuate 0.15 +noise Gaussian "$ppm"
    case "$kind" in
    b) nice cjpeg -quality 90 -outfile "$work/part.jpg" "$ppm" ;;
    o) nice "$im" "$ppm" "JPEG:$work/part.jpg" ;;
    j) nice cjpeg -quality 90 "$ppm" | nice jpegtran -progressive -copy all -outfile "$work/part.jpg" ;;
    i) nice "$im" "$ppm" -interlace JPEG "JPEG:$work/part.jpg" ;;
    esac
    rm -f "$ppm"
    mv "$work/part.jpg" "$photos/$name"
}
for i in $(seq 1 40); do make_photo "$i"; done

if [ -z "$shuiyin" ]; then
    build_release shuiyin
    shuiyin="$release/src/app/shuiyin"
fi
[ -x "$shuiyin" ] || die "no shuiyin at '$shuiyin'"
shuiyin=$(realpath "$shuiyin")
export QT_QPA_PLATFORM=offscreen

mark=("$shuiyin" mark --text 水印测试 --size 36 --preview-at 290,260 --jobs 2)
kinds=(b o j i)
declare -A kind_name=([b]="baseline, standard tables" [o]="ImageMagick's defaults, tables made to measure"
    [j]="progressive, jpegtran -progressive" [i]="progressive, ImageMagick -interlace JPEG")

# A set of photos to time: a folder of links (all, or one kind), and
# jpegtran's arguments for each photo in it, three to a call: -outfile OUT IN.
make_set() {
    local set=$1 pattern=$2 photo
    rm -rf "${work:?}/sets/$set"
    mkdir -p "$work/sets/$set"
    ln -s "$photos"/$pattern "$work/sets/$set/"
    : >"$work/sets/$set.args"
    for photo in "$work/sets/$set"/*.jpg; do
        printf '%s\0%s\0%s\0' -outfile "$work/out-jpegtran/$(basename "$photo")" "$photo" >>"$work/sets/$set.args"
    done
}

# One timed run, its row "wall user system peakKB" appended to $2.times.
timed() {
    local times=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || die "failed: $*"
    cat "$work/time.txt" >>"$times"
}
run_shuiyin() {
    rm -rf "$work/out-shuiyin"
    timed "$work/sets/$1.shuiyin.times" "${mark[@]}" -o "$work/out-shuiyin" "$work/sets/$1"
}
run_jpegtran() {
    rm -rf "$work/out-jpegtran"
    mkdir -p "$work/out-jpegtran"
    timed "$work/sets/$1.jpegtran.times" xargs -0 -P2 -n3 -a "$work/sets/$1.args" jpegtran -copy all
}
# Both commands on a set, taking turns, after one untimed run of each.
measure_set() {
    rm -f "$work/sets/$1".*.times
    run_shuiyin "$1"
    run_jpegtran "$1"
    rm -f "$work/sets/$1".*.times
    for _ in $(seq "$runs"); do
        run_shuiyin "$1"
        run_jpegtran "$1"
    done
}

# "wall cpu cpu-min cpu-max peak" of a file of time rows: the medians of
# wall and CPU time (user + system), CPU's spread, the largest peak in MiB.
medians() {
    local middle=$(( ($(wc -l <"$1") + 1) / 2 ))
    local wall cpu
    wall=$(awk '{ print $1 }' "$1" | sort -g | sed -n "${middle}p")
    cpu=$(awk '{ print $2 + $3 }' "$1" | sort -g)
    awk -v wall="$wall" -v cpu="$(sed -n "${middle}p" <<<"$cpu")" -v low="$(head -n 1 <<<"$cpu")" \
        -v high="$(tail -n 1 <<<"$cpu")" '$4 > peak { peak = $4 }
        END { printf "%.2f %.2f %.2f %.2f %.1f\n", wall, cpu, low, high, peak / 1024 }' "$1"
}

start_load=$(load)
make_set all '*.jpg'
measure_set all
for kind in "${kinds[@]}"; do
    make_set "$kind" "$kind*.jpg"
    measure_set "$kind"
done

read -r s_wall s_cpu s_low s_high s_peak < <(medians "$work/sets/all.shuiyin.times")
read -r j_wall j_cpu j_low j_high j_peak < <(medians "$work/sets/all.jpegtran.times")
total=$(du -cb "$photos"/*.jpg | tail -n 1 | cut -f1)
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Photos: 40 in $photos, $(awk -v b="$total" 'BEGIN { printf "%.0f MB", b / 1e6 }'); $runs timed runs of each command, taking turns, after one of each untimed"
echo
echo "| Command | Wall, median (s) | CPU, median (s) | CPU, fastest – slowest (s) | × jpegtran, wall | × jpegtran, CPU | Peak RSS (MiB) |"
echo "|---|---:|---:|---:|---:|---:|---:|"
awk -v w="$j_wall" -v c="$j_cpu" -v l="$j_low" -v h="$j_high" -v p="$j_peak" \
    'BEGIN { printf "| jpegtran -copy all, two at once | %.2f | %.2f | %.2f – %.2f | 1.0 | 1.0 | %.1f |\n", w, c, l, h, p }'
awk -v w="$s_wall" -v c="$s_cpu" -v l="$s_low" -v h="$s_high" -v p="$s_peak" -v jw="$j_wall" -v jc="$j_cpu" \
    'BEGIN { printf "| shuiyin mark --jobs 2 | %.2f | %.2f | %.2f – %.2f | %.1f | %.1f | %.1f |\n", w, c, l, h, jw / w, jc / c, p }'

# Each kind alone, with the path every picture of it took (one run with --verbose).
rm -rf "$work/out-verbose"
"${mark[@]}" -v -o "$work/out-verbose" "$work/sets/all" 2>/dev/null |
    sed -nE 's/^.*\/([boji])[0-9]+\.jpg.*\((.*)\)$/\1\t\2/p' >"$work/paths.txt"
echo
echo "| Photos | Files | Path (--verbose) | shuiyin CPU (s) | jpegtran CPU (s) | × jpegtran, CPU | shuiyin / jpegtran peak RSS (MiB) |"
echo "|---|---:|---|---:|---:|---:|---:|"
for kind in "${kinds[@]}"; do
    read -r _ sc _ _ sp < <(medians "$work/sets/$kind.shuiyin.times")
    read -r _ jc _ _ jp < <(medians "$work/sets/$kind.jpegtran.times")
    ways=$(awk -F'\t' -v k="$kind" '$1 == k { n[$2]++ } END { for (w in n) { printf "%s%s (%d)", sep, w, n[w]; sep = ", " } }' \
        "$work/paths.txt")
    awk -v what="${kind_name[$kind]}" -v files="$(ls "$work/sets/$kind" | wc -l)" -v ways="$ways" -v sc="$sc" -v jc="$jc" \
        -v sp="$sp" -v jp="$jp" 'BEGIN { printf "| %s | %d | %s | %.2f | %.2f | %.1f | %.0f / %.0f |\n", what, files, ways, sc, jc, jc / sc, sp, jp }'
done

for result in "$work/out-verbose"/*.jpg; do
    djpeg -strict -outfile /dev/null "$result" || die "$result does not decode cleanly"
done
echo
echo "Every result decodes cleanly (djpeg -strict)."
echo "Load average (1, 5, 15 min): $start_load at the start, $(load) at the end."
