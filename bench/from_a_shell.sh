#!/bin/bash
# Ours against pv | dd as a user runs them: from one shell, each command once
# after a pause (20 ms unless IDLE says otherwise, 0 for back to back), the
# two in turn, the order alternating, ROUNDS pairs per size (21). The shell
# times each command until it returns: for ours, until the server has ended.
# Prints, per size, each one's median time in ms and ours' speed over pv | dd
# as the median of the per-pair ratios, each with its interquartile range.
#
#   bench/from_a_shell.sh [BIN_DIR]          BIN_DIR: where server and client are (build/bin)
#   taskset -c 0 bench/from_a_shell.sh       on one CPU
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
rounds=${ROUNDS:-21}
idle=${IDLE:-0.02}
sizes=${SIZES:-"1 4M 16M 256M 1G"}
command -v pv > /dev/null || { echo "from_a_shell.sh: needs pv" >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

millis() { awk -v from="$1" -v to="$2" 'BEGIN {printf "%.6f", (to - from) * 1000}'; }
# The median and the quartiles of the numbers given, as "m (q1-q3)".
spread() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[int(NR / 4) + 1], v[int(3 * NR / 4) + 1]}'; }

printf '%-6s %-26s %-26s %s\n' size "ours ms" "pv | dd ms" "ours / pv | dd (speed)"
for size in $sizes; do
    file=$scratch/f
    head -c "$(numfmt --from=iec "$size")" /dev/urandom > "$file"
    cat "$file" > /dev/null
    ours=() pvdd=() ratio=()
    for round in $(seq "$rounds"); do
        for turn in 0 1; do
            sleep "$idle"
            if (( (round + turn) % 2 == 0 )); then
                t0=$EPOCHREALTIME; "$bin/server" '\PIPE\FROM_A_SHELL' "$file" "$bin/client" > /dev/null; t1=$EPOCHREALTIME
                o=$(millis "$t0" "$t1")
            else
                t0=$EPOCHREALTIME; pv -q "$file" | dd bs=8k of=/dev/null status=none; t1=$EPOCHREALTIME
                p=$(millis "$t0" "$t1")
            fi
        done
        ours+=("$o") pvdd+=("$p") ratio+=("$(awk -v p="$p" -v o="$o" 'BEGIN {printf "%.6f", p / o}')")
    done
    printf '%-6s %-26s %-26s %s\n' "$size" "$(spread "${ours[@]}")" "$(spread "${pvdd[@]}")" "$(spread "${ratio[@]}")"
done
