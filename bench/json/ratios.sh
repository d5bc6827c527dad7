#!/bin/sh
# Prints the ratios peer/ours (above 1: ours is faster) of bench_json outputs, one column per
# file: first those of the benchmarks timed one after the other, then the interleaved pairs.
#   bench/json/ratios.sh run1.txt run2.txt ...
set -eu
for f in "$@"; do
  awk '
  /^BM_/ {
    n = $1; t = $2; if ($3 == "ms") t *= 1000;
    if (n ~ /_Tarvo/) { k = n; sub(/_Tarvo/, "", k); ours[k] = t; order[++cnt] = k }
    else if (n ~ /_RapidJson|_ToChars/) { k = n; sub(/_RapidJson|_ToChars/, "", k); peer[k] = t }
    else if (n ~ /^BM_Pair/) {
      for (i = 1; i <= NF; i++) if ($i ~ /^ratio=/) { r = $i; sub(/ratio=/, "", r); pair[n] = r; porder[++pc] = n }
    }
  }
  END {
    for (i = 1; i <= cnt; i++) { k = order[i]; if (k in peer) printf "%s %.2f\n", k, peer[k] / ours[k] }
    for (i = 1; i <= pc; i++) printf "%s %.2f\n", porder[i], pair[porder[i]]
  }' "$f" > "$f.ratios"
done
first=$1
cut -d' ' -f1 "$first.ratios" > "$first.names"
set --  "$first.names" "$@"
cols=$1
shift
for f in "$@"; do cut -d' ' -f2 "$f.ratios" > "$f.col"; cols="$cols $f.col"; done
# shellcheck disable=SC2086
paste -d' ' $cols | column -t
for f in "$@"; do rm -f "$f.ratios" "$f.col"; done
rm -f "$first.names"
