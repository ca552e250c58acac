# Shell functions the comparison scripts share; sourced, never run. The
# caller sets $warmup and $runs before it calls measure.

die() { echo "$(basename "$0"): $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || die "'$1' is missing (package: $2)"; }

# Builds the named targets (Release) in the one folder every script shares,
# build-bench-rel, configured with the tests and the benchmarks, since some
# of the timed tools live under tests/. The caller sets $root.
#   build_release shuiyin jpeg_patch_tool; tool=$release/bench/jpeg_patch_tool
build_release() {
    release="$root/build-bench-rel"
    echo "Building $* (Release) in $release ..." >&2
    cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DSHUIYIN_TESTS=ON -DSHUIYIN_BENCH=ON >/dev/null
    cmake --build "$release" --target "$@" -j "$(nproc)" >/dev/null
}

# The full path of the first of the named programs found on PATH; the rest of
# the names are tried in order. A 'convert' found first may be a wrapper
# script whose start-up would be timed along with the tool, so callers name
# the binaries themselves first.
#   im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)
first_command() {
    local package=$1 candidate
    shift
    for candidate in "$@"; do
        if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return; fi
    done
    die "'$1' is missing (package: $package)"
}

# Times a list of cases with hyperfine, measures each one's peak memory with
# GNU time, and appends "name \t median \t cpu \t peakKB \t fastest" rows to $2.
measure() {
    local cases=$1 results=$2 warmup=${3:-$warmup} runs=${4:-$runs}
    local args=() names=() commands=()
    while IFS=$'\t' read -r name command; do
        names+=("$name")
        commands+=("$command")
        args+=(--command-name "$name" "$command")
    done <"$cases"
    hyperfine --style basic --shell bash --warmup "$warmup" --runs "$runs" --export-csv "$cases.csv" "${args[@]}" >&2
    local i
    for i in "${!names[@]}"; do
        # GNU time reports the largest resident set among the processes it
        # waits for, so a pipeline counts its largest member.
        local peak
        peak=$(/usr/bin/time -f '%M' bash -c "${commands[$i]}" 2>&1 >/dev/null | tail -n 1)
        # hyperfine's CSV: command,mean,stddev,median,user,system,min,max, one
        # row per command in order; a name may hold a comma, so the numbers are
        # taken from the right.
        awk -F, -v row=$((i + 2)) -v name="${names[$i]}" -v peak="$peak" '
            NR == row { printf "%s\t%s\t%s\t%s\t%s\n", name, $(NF-4), $(NF-3) + $(NF-2), peak, $(NF-1) }' \
            "$cases.csv" >>"$results"
    done
}

# The head of a report of speed_table rows: the machine, the date, the
# tools, the runs ($warmup, $runs, $work) and the table's header.
speed_report_head() {
    echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
    echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "Tools: $(dpkg-query -W -f 'libjpeg-turbo-progs ${Version}' libjpeg-turbo-progs 2>/dev/null); hyperfine $(hyperfine --version | cut -d' ' -f2)"
    echo "Runs: $warmup warm-up and $runs timed runs per command; pictures and outputs in $work"
    echo
    echo "\"× floor\" and \"× jpegtran\" divide their medians (or CPU times) by this row's: how many times faster it is."
    echo
    echo "| Picture | Command | Median (s) | Fastest (s) | × floor | × jpegtran | CPU (s) | CPU × floor | CPU × jpegtran | Peak RSS (MB) |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
}

# Markdown rows of measure's results whose first two rows are the floor and
# jpegtran: median, fastest, ratio of the floor's and jpegtran's medians to
# this one's (how many times faster), CPU time and the same ratios of it,
# peak memory.
#   speed_table TITLE RESULTS
speed_table() {
    local title=$1 results=$2
    awk -F'\t' -v title="$title" '
        { name[NR] = $1; median[NR] = $2; cpu[NR] = $3; peak[NR] = $4; fastest[NR] = $5 }
        END {
            for (i = 1; i <= NR; ++i)
                printf "| %s | %s | %.3f | %.3f | %.1f | %.1f | %.3f | %.1f | %.1f | %.0f |\n", title, name[i], median[i],
                    fastest[i], median[1] / median[i], median[2] / median[i], cpu[i], cpu[1] / cpu[i], cpu[2] / cpu[i],
                    peak[i] / 1024
        }' "$results"
}

megabytes() { awk -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", bytes / 1e6 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
