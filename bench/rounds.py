#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Interleaved rounds of commands, printed as one table with their goals.

Reads a plan on standard input, one tab-separated line each:

  run   GROUP  NAME  FLAGS  COMMAND    COMMAND is split like a shell line; a word
                                       with * is globbed. FLAGS: comma list of
                                       cold (drop the page cache before each run),
                                       self (the command prints its own time in
                                       ns on stdout; that is used instead of the
                                       wall time), done (it prints the
                                       CLOCK_MONOTONIC ns at which its work
                                       was done: the time from its start to
                                       then, what it does to end left out;
                                       done@N: the Nth number it prints,
                                       from 0), or - for none. Leading
                                       NAME=VALUE words of COMMAND are set
                                       in its environment. {run} in
                                       COMMAND becomes the run's number, so
                                       each run can change what it saves.
                                       peak: its peak RSS is taken from an
                                       untimed run after each timed one, under
                                       /usr/bin/time, as a program spawned from
                                       here starts with this one's pages
                                       counted.
  goal  GROUP  NAME  REF  MAX          median(NAME) / median(REF) <= MAX; REF may
                                       be A|B, the one of them with the least median
  mem   GROUP  NAME  REF  MAX_KB       median peak RSS of NAME - REF <= MAX_KB; REF -
                                       for NAME's own peak
  prep  GROUP  COMMAND                 run, untimed, before the group in every
                                       round (to warm the page cache again)

Every round runs each command once, groups one after another, the commands
of a group in an order that rotates from round to round, so slow drifts of
the machine fall on all of them alike. One unrecorded round warms up first.
Prints median, min and max per command and each goal's ratio; exits 1 when
a goal is missed, 2 when a command fails.
"""
import argparse
import glob
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

DROP = "/proc/sys/vm/drop_caches"


def can_drop_caches():
    try:
        with open(DROP, "w") as f:
            f.write("1")
        return True
    except OSError:
        return False


def drop_caches():
    os.sync()
    with open(DROP, "w") as f:
        f.write("3")


def argv_of(command):
    words = []
    for word in shlex.split(command):
        words += sorted(glob.glob(word)) if "*" in word else [word]
    return words


RUNS = 0


def run_once(cmd):
    """Wall time in ns (or the command's own figure) and peak RSS in KiB."""
    global RUNS
    RUNS += 1
    argv = [word.replace("{run}", str(RUNS)) for word in cmd["argv"]]
    reads = cmd["self"] or cmd["done"] is not None
    read_fd, write_fd = os.pipe() if reads else (None, None)
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0),
               (os.POSIX_SPAWN_DUP2, write_fd if write_fd is not None else null, 1),
               (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.perf_counter_ns()
    started = time.monotonic_ns()
    pid = os.posix_spawn(argv[0], argv, cmd["env"], file_actions=actions)
    if write_fd is not None:
        os.close(write_fd)
        out = b""
        while chunk := os.read(read_fd, 4096):
            out += chunk
        os.close(read_fd)
    _, status, usage = os.wait4(pid, 0)
    took = time.perf_counter_ns() - start
    os.close(null)
    code = os.waitstatus_to_exitcode(status)
    if code not in cmd["ok"]:
        sys.exit(f"rounds.py: {cmd['name']} exited {code}: {shlex.join(argv[:6])} ...")
    if cmd["self"]:
        took = int(out.split()[0])
    elif cmd["done"] is not None:
        took = int(out.split()[cmd["done"]]) - started
    rss = usage.ru_maxrss
    if cmd["peak"]:
        with tempfile.NamedTemporaryFile("r") as report:
            if cmd["cold"]:
                drop_caches()
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=cmd["env"])
            rss = int(report.read().split()[-1])
    return took, rss


def fmt_time(ns):
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e3:.1f} us"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--title", default="")
    parser.add_argument("--memory", action="store_true", help="show peak RSS")
    args = parser.parse_args()

    groups, commands, goals, preps = [], {}, [], {}
    dropping = None
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        kind, *fields = line.split("\t")
        if kind == "run":
            group, name, flags, command = fields
            flags = set(flags.split(",")) - {"-"}
            if "cold" in flags:
                if dropping is None:
                    dropping = can_drop_caches()
                if not dropping:
                    continue
            if group not in groups:
                groups.append(group)
            argv = argv_of(command)
            env = dict(os.environ)
            while argv and "=" in argv[0] and argv[0].split("=", 1)[0].isidentifier():
                variable, value = argv.pop(0).split("=", 1)
                env[variable] = value
            argv[0] = argv[0] if "/" in argv[0] else shutil_which(argv[0])
            ok = {0}
            for flag in flags:
                if flag.startswith("rc="):
                    ok = {int(c) for c in flag[3:].split("/")}
            commands.setdefault(group, []).append(
                {"name": name, "argv": argv, "cold": "cold" in flags, "self": "self" in flags,
                 "done": next((0 if f == "done" else int(f[5:]) for f in flags
                               if f == "done" or f.startswith("done@")), None),
                 "env": env,
                 "peak": "peak" in flags,
                 "ok": ok, "times": [], "rss": []})
        elif kind == "prep":
            preps.setdefault(fields[0], []).append(argv_of(fields[1]))
        elif kind in ("goal", "mem"):
            goals.append((kind, fields[0], fields[1], fields[2], float(fields[3])))
        else:
            sys.exit(f"rounds.py: unknown plan line {line!r}")

    for round_no in range(args.rounds + 1):
        for group in groups:
            cmds = commands[group]
            shift = round_no % len(cmds)
            for argv in preps.get(group, []):
                subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
            for cmd in cmds[shift:] + cmds[:shift]:
                if cmd["cold"]:
                    drop_caches()
                took, rss = run_once(cmd)
                if round_no > 0:
                    cmd["times"].append(took)
                    cmd["rss"].append(rss)
        print(f"  round {round_no}/{args.rounds} done", file=sys.stderr, flush=True)

    def find(group, name):
        for cmd in commands.get(group, []):
            if cmd["name"] == name:
                return cmd
        return None

    notes, missed = {}, False
    for kind, group, name, ref, limit in goals:
        a = find(group, name)
        refs = [find(group, r) for r in ref.split("|")] if ref != "-" else []
        if a is None or None in refs:
            continue
        if refs:
            b = min(refs, key=lambda c: statistics.median(c["times"]))
            ref = b["name"]
        if kind == "goal":
            ratio = statistics.median(a["times"]) / statistics.median(b["times"])
            good = ratio <= limit
            text = f"{ratio:.2f}x {ref} (<= {limit:g}) {'ok' if good else 'MISSED'}"
        elif not refs:
            peak = statistics.median(a["rss"])
            good = peak <= limit
            text = f"{peak / 1024:.1f} MB peak (<= {limit / 1024:.1f}) {'ok' if good else 'MISSED'}"
        else:
            delta = statistics.median(a["rss"]) - statistics.median(b["rss"])
            good = delta <= limit
            text = f"{delta / 1024:+.1f} MB vs {ref} (<= +{limit / 1024:.1f}) {'ok' if good else 'MISSED'}"
        missed |= not good
        notes.setdefault((group, name), []).append(text)

    if args.title:
        cpus = len(os.sched_getaffinity(0))
        print(f"\n{args.title}, {args.rounds} interleaved rounds, {cpus} of {os.cpu_count()} CPUs")
    head = f"{'run':<12} {'command':<11} {'median':>10} {'min':>10} {'max':>10}"
    if args.memory:
        head += f" {'peak RSS':>9}"
    print(head + "  goal")
    for group in groups:
        for cmd in commands[group]:
            t = cmd["times"]
            row = (f"{group:<12} {cmd['name']:<11} {fmt_time(statistics.median(t)):>10} "
                   f"{fmt_time(min(t)):>10} {fmt_time(max(t)):>10}")
            if args.memory:
                row += f" {statistics.median(cmd['rss']) / 1024:>6.1f} MB"
            print(row + "  " + "; ".join(notes.get((group, cmd["name"]), [])))
    if dropping is False:
        print("(cold runs skipped: the page cache cannot be dropped here; run as root)")
    sys.exit(1 if missed else 0)


def shutil_which(name):
    import shutil
    path = shutil.which(name)
    if path is None:
        sys.exit(f"rounds.py: {name} is not installed")
    return path


if __name__ == "__main__":
    main()
