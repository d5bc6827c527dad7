#!/usr/bin/env python3
"""Times commands in alternating rounds: wall time and CPU time (user + system of the command
and every thread and child it waited for) of each run, then median, minimum and maximum per
command and the ratios between them.

    alternate.py SPEC.json

SPEC is a JSON object:
    {"rounds": 15, "warmup": 2,
     "commands": [{"name": "file", "argv": ["/path/prog", "arg"], "env": {"K": "V"},
                   "stdin": "/path/request.json", "stdout": "/path/out", "stderr": "/path/err",
                   "fresh": ["/path/empty-folder"], "codes": [0]}, ...],
     "ratios": [["cold", "file"], ...],
     "runs": "/path/runs.tsv"}
"env" is the whole environment of the command (the timer's own when absent). "fresh" folders
are made empty before every run and removed after it, outside the timed part, so that large
downloads do not pile up on the disk. A run ending with a code outside "codes" (default [0])
stops the timing. Rounds alternate the order of the commands (forwards, then backwards), so
that none always runs right after the same other one; the machine's load moves between rounds
more than within one. "runs" receives every recorded run as round, name, wall ms, CPU ms.

Commands start through posix_spawn (the timer's own files are not inherited), so the cost of
starting a process is part of every figure, as it is of the peers'.
"""
import json
import os
import shutil
import statistics
import sys
import time


def run_once(cmd):
    for folder in cmd.get("fresh", []):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    actions = []
    for fd, key, flags in ((0, "stdin", os.O_RDONLY),
                           (1, "stdout", os.O_WRONLY | os.O_CREAT | os.O_TRUNC),
                           (2, "stderr", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)):
        actions.append((os.POSIX_SPAWN_OPEN, fd, cmd.get(key) or os.devnull, flags, 0o644))
    env = cmd.get("env", os.environ)
    t0 = time.perf_counter()
    pid = os.posix_spawn(cmd["argv"][0], cmd["argv"], env, file_actions=actions)
    _, status, use = os.wait4(pid, 0)
    wall = time.perf_counter() - t0
    code = os.waitstatus_to_exitcode(status)
    for folder in cmd.get("fresh", []):
        shutil.rmtree(folder, ignore_errors=True)
    if code not in cmd.get("codes", [0]):
        sys.exit("%s exited with %d (%s)" % (cmd["name"], code, cmd.get("stderr") or "no log"))
    return wall * 1e3, (use.ru_utime + use.ru_stime) * 1e3


def main():
    spec = json.load(open(sys.argv[1]))
    commands = spec["commands"]
    rounds, warmup = spec.get("rounds", 15), spec.get("warmup", 2)
    wall = {c["name"]: [] for c in commands}
    cpu = {c["name"]: [] for c in commands}
    log = []
    for r in range(warmup + rounds):
        order = commands if r % 2 == 0 else commands[::-1]
        for c in order:
            w, u = run_once(c)
            if r >= warmup:
                wall[c["name"]].append(w)
                cpu[c["name"]].append(u)
                log.append((r - warmup, c["name"], w, u))
    if spec.get("runs"):
        with open(spec["runs"], "w") as f:
            for row in log:
                f.write("%d\t%s\t%.3f\t%.3f\n" % row)

    width = max(len(c["name"]) for c in commands)
    print("%-*s  %30s  %30s  %8s" % (width, "", "wall ms: median (min-max)",
                                      "CPU ms: median (min-max)", "CPU/wall"))
    for c in commands:
        w, u = wall[c["name"]], cpu[c["name"]]
        print("%-*s  %10.2f (%8.2f-%8.2f)  %10.2f (%8.2f-%8.2f)  %8.2f" % (
            width, c["name"], statistics.median(w), min(w), max(w), statistics.median(u),
            min(u), max(u), statistics.median([b / a for a, b in zip(w, u)])))
    print("(%d rounds after %d unrecorded; CPU/wall is the median of the runs' own ratios)"
          % (rounds, warmup))
    for a, b in spec.get("ratios", []):
        # The median of the round-by-round ratios follows the load of each round; the ratio of
        # the medians is the other usual reading. Both are shown.
        pairs = [x / y for x, y in zip(wall[a], wall[b])]
        print("%s / %s wall: %.2fx (ratio of medians), %.2fx (median of round ratios, %.2f-%.2f);"
              " CPU: %.2fx" % (a, b, statistics.median(wall[a]) / statistics.median(wall[b]),
                               statistics.median(pairs), min(pairs), max(pairs),
                               statistics.median(cpu[a]) / statistics.median(cpu[b])))


if __name__ == "__main__":
    main()
