# Shell functions the comparison scripts share; sourced, never run. The
# caller sets $warmup and $runs.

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

megabytes() { awk -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", bytes / 1e6 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
