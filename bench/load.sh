# What the benchmark scripts source to say when other work keeps the machine busy: `load_warning
# start` before their first figure and `load_warning end` after their last. Each samples, over
# one second in which nothing of the benchmark runs, how many of the cores this process may run
# on were busy (from /proc/stat), and warns on standard error when more than a quarter of them
# were. The 1-minute load average alone would count the benchmark's own processes and a build
# that has just ended; it is printed beside the sample. core_bench does the same.

# Busy cores of those in the process's affinity, over one second, to two decimals.
busy_cores() {
    local allowed
    allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/$$/status)
    { cat /proc/stat; sleep 1; cat /proc/stat; } | awk -v allowed="$allowed" '
        BEGIN {
            n = split(allowed, ranges, ",")
            for (i = 1; i <= n; i++) {
                if (split(ranges[i], ends, "-") == 1) ends[2] = ends[1]
                for (c = ends[1]; c <= ends[2]; c++) mine["cpu" c] = 1
            }
        }
        # user nice system idle iowait irq softirq steal: idle and iowait are the idle time.
        $1 in mine {
            busy = $2 + $3 + $4 + $7 + $8 + $9
            total = busy + $5 + $6
            if ($1 in busy0) { db += busy - busy0[$1]; dt += total - total0[$1]; cores++ }
            else { busy0[$1] = busy; total0[$1] = total }
        }
        END { printf "%.2f", (dt > 0 ? cores * db / dt : 0) }'
}

load_warning() {
    local busy cores load
    busy=$(busy_cores)
    cores=$(nproc)
    read -r load _ </proc/loadavg
    awk -v busy="$busy" -v cores="$cores" -v load="$load" -v when="$1" 'BEGIN {
        if (busy <= cores / 4) exit
        printf "warning: other work kept %.1f of the %d cores this may run on busy over a" \
               " second (1-minute load average %s): the figures %s may be off\n",
               busy, cores, load, (when == "start" ? "below" : "above") > "/dev/stderr" }'
}
