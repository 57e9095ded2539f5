# Summarises timed pairs, a line "X Y" each in microseconds: the median of the per-pair
# ratios X/Y, its 10th and 90th percentiles, the median of X and of Y in milliseconds and the
# number of pairs, printed by the format given with -v format (after -v name), then, where
# -v target gives one, the target and whether the median ratio as printed (to -v places
# decimals, 2 unless given) meets it.
{ x[NR] = $1; y[NR] = $2; r[NR] = $1 / $2 }
function sort(v, n,   i, j, t) {
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
}
function at(v, n, p) { return v[int(p * (n - 1) + 0.5) + 1] }
END {
    n = NR; sort(r, n); sort(x, n); sort(y, n)
    printf format, name, at(r, n, 0.5), at(r, n, 0.1), at(r, n, 0.9), at(x, n, 0.5) / 1000,
        at(y, n, 0.5) / 1000, n
    if (target != "") {
        shown = sprintf("%." (places == "" ? 2 : places) "f", at(r, n, 0.5)) + 0
        printf "   target <= %sx: %s", target, (shown <= target + 0 ? "met" : "not met")
    }
    printf "\n"
}
