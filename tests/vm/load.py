#!/usr/bin/env python3
"""Two stations on one board for a fixed time, every result checked.

Each station (a mount of the same share) runs 8 nodes and one /S loop. A
node's caller alternates between levels R and S, so that every run of
`talmerk /rR.. /fRS /cN` changes his level and logs it: from R with the
trigger 10 a downgrade (exit 1), from S with the trigger 20 an upgrade
(exit 2); N is the run's own number, which the record keeps as its credit.
A station's /S loop loads the counts of the other station's callers (pass i:
up 100+i, down 15 times that, so every ratio stays 15.0) and logs four
names not in the file, named after the pass.

Beside them a reader a station looks up the other station's callers,
whose records its nodes hold locked at moments: `talmerk /D` as a caller's
logon, `talmerk-admin show`, `list` and `check` through the station's own
mount. A read that misses a caller who is in the file (nothing shown, "not
found", a list without him) or that reports damage is a missed read; one
refused with the lock's own message is counted apart, as told truly.

A run is acknowledged when its exit status and output are the expected
ones. At the end every record must hold what the last acknowledged runs
wrote (or what a later run that failed may have written), the records no
run touched their old bytes, and TALMERK.LOG exactly one whole entry per
acknowledged change: an entry missing is a lost entry, one that is no
entry any run writes is a torn one.

Prints what it found and, last, one line: "<runs> runs, <n> failed runs,
<n> lost updates, <n> lost log entries, <n> torn log entries, <n> of <m>
reads missed, <n> refused as locked"; exit 0 when no run failed and
nothing was lost, torn or missed.
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import threading
import time

NODES = 8
GHOSTS = 4
LAST_PASS = 4300  # 15 * (100 + i) stays below 65536
UNTOUCHED = ["UNTOUCHED %02d" % n for n in range(6)]
SIDES = "AB"

DOWNGRADE = "  TALMERK: Caller downgraded from R to S and LOGed. \n"
UPGRADE = "  TALMERK: Caller upgraded from S to R and LOGed. \n"
BATCH_OUT = ("  TALMERK: This may take a minute or two. Please DO NOT cancel.\n"
             "  TALMERK: C:\\PAIR\\TALMERK.LOG written and ZQ 15.00 fields initialised. \n")
START = "********** Start of TALMERK /S Processing ****"
END = "********** End of TALMERK /S Processing ****"


def node_name(side, k):
    return "NODE %s%d" % (side, k)


def ghost_name(side, i, g):
    return "GHOST %s%06d %d" % (side, i, g)


def other(side):
    return "B" if side == "A" else "A"


class Board:
    """The board as both stations see it: the pair and the log in pair/,
    one directory per node, each station through its own mount."""

    def __init__(self, args):
        self.args = args
        self.roots = {"A": args.station_a, "B": args.station_b}
        self.lock = threading.Lock()
        # Per node: [(run number, acknowledged)] in order; per side: the
        # same for the /S passes.
        self.node_runs = collections.defaultdict(list)
        self.batch_runs = collections.defaultdict(list)
        self.failures = []
        self.reads = 0
        self.missed_reads = []
        self.locked_reads = []
        # Where talmerk-admin makes, loads and checks the pair: station A's
        # mount unless another way to the same directory is given.
        self.pair = os.path.join(args.admin_dir or args.station_a, "pair")

    def node_dir(self, side, k):
        return os.path.join(self.roots[side], "%s%d" % (side.lower(), k))

    def env(self, side, directory):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
                "ZQPATH": directory + "/", "TALMERK_DRIVE_C": self.roots[side]}

    def set_up(self):
        pair = self.pair
        os.makedirs(pair)
        admin = self.args.admin
        subprocess.run([admin, "create", pair], check=True, stdout=subprocess.DEVNULL)
        lines = ["%s\tR\t100\t1500\t0\t0\t0\n" % node_name(s, k) for s in SIDES for k in range(NODES)]
        lines += ["%s\tP\t7\t70\t0\t0\t3\n" % name for name in UNTOUCHED]
        subprocess.run([admin, "import", pair, "-"], input="".join(lines), text=True, check=True,
                       stdout=subprocess.DEVNULL)
        self.before = {name: self.export()[name] for name in UNTOUCHED}
        for side in SIDES:
            for k in list(range(NODES)) + ["s", "d"]:
                directory = os.path.join(self.roots[side], "%s%s" % (side.lower(), k))
                os.makedirs(directory, exist_ok=True)
                with open(os.path.join(directory, "ZQ.CNF"), "w") as f:
                    f.write("LR C:\\pair\nLO C:\\pair\n")
                if k == "s":  # the batch load reads the current caller too
                    with open(os.path.join(directory, "ZQUSER.BBS"), "w") as f:
                        f.write("R SYS OP x 9600 NONE\n")
        # The first entry begins the log; the stations' mounts see it made.
        while not os.path.exists(os.path.join(self.roots["B"], "pair", "USER.CTL")):
            time.sleep(0.1)

    def export(self):
        out = subprocess.run([self.args.admin, "export", self.pair, "-"],
                             capture_output=True, text=True)
        records = {}
        for line in out.stdout.splitlines():
            cols = line.split("\t")
            records[cols[0]] = cols
        return records

    def run(self, side, directory, argv, timeout=120):
        try:
            r = subprocess.run([self.args.talmerk] + argv, cwd=directory, env=self.env(side, directory),
                               capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=timeout)
            return r.returncode, r.stdout + r.stderr
        except subprocess.TimeoutExpired:
            return -1, "timed out after %d s" % timeout
        except OSError as e:
            return -1, "cannot start: %s" % e

    def note_failure(self, what, status, output):
        with self.lock:
            self.failures.append("%s: exit %s: %s" % (what, status, output.strip().replace("\n", " | ")[:300]))

    def node_loop(self, side, k, deadline):
        directory = self.node_dir(side, k)
        j = 0
        while time.monotonic() < deadline and j < 65535:
            j += 1
            level = "R" if j % 2 else "S"
            with open(os.path.join(directory, "ZQUSER.BBS"), "w") as f:
                f.write("%s %s x 9600 NONE\n" % (level, node_name(side, k)))
            trigger = "/rR1,10" if level == "R" else "/rR1,20"
            status, out = self.run(side, directory, [trigger, "/fRS", "/c%d" % j])
            want = (1, DOWNGRADE) if level == "R" else (2, UPGRADE)
            ok = (status, out) == want
            self.node_runs[(side, k)].append((j, ok))
            if not ok:
                self.note_failure("%s run %d" % (node_name(side, k), j), status, out)

    def batch_loop(self, side, deadline):
        directory = os.path.join(self.roots[side], "%ss" % side.lower())
        i = 0
        while time.monotonic() < deadline and i < LAST_PASS:
            i += 1
            up = 100 + i
            lines = ["%s|%d|%d\n" % (node_name(other(side), k), up, 15 * up) for k in range(NODES)]
            lines += ["%s|1|1\n" % ghost_name(side, i, g) for g in range(GHOSTS)]
            with open(os.path.join(directory, "RATIO.BBS"), "w") as f:
                f.write("".join(lines))
            status, out = self.run(side, directory, ["/S"])
            ok = (status, out) == (0, BATCH_OUT)
            self.batch_runs[side].append((i, ok))
            if not ok:
                self.note_failure("/S on station %s pass %d" % (side, i), status, out)

    def admin(self, side, argv):
        pair = os.path.join(self.roots[side], "pair")
        try:
            r = subprocess.run([self.args.admin, argv[0], pair] + argv[1:], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=120)
            return r.returncode, r.stdout + r.stderr
        except subprocess.TimeoutExpired:
            return -1, "timed out after 120 s"

    def note_read(self, what, status, out, found):
        with self.lock:
            self.reads += 1
            if found:
                return
            if "locked by another station" in out:
                self.locked_reads.append("%s: exit %s: %s" % (what, status, out.strip().replace("\n", " | ")[:300]))
                return
            self.missed_reads.append("%s: exit %s: %s" % (what, status, out.strip().replace("\n", " | ")[:300]))

    def reader_loop(self, side, deadline):
        """The other station's callers looked up through this station's mount."""
        directory = os.path.join(self.roots[side], "%sd" % side.lower())
        names = [node_name(other(side), k) for k in range(NODES)]
        i = 0
        while time.monotonic() < deadline:
            name = names[i % NODES]
            i += 1
            with open(os.path.join(directory, "ZQUSER.BBS"), "w") as f:
                f.write("R %s x 9600 NONE\n" % name)
            status, out = self.run(side, directory, ["/d"])
            self.note_read("/D of %s on station %s" % (name, side), status, out,
                           status == 0 and out.startswith("Welcome NODE."))
            status, out = self.admin(side, ["show", name])
            self.note_read("show %s on station %s" % (name, side), status, out,
                           status == 0 and ("name        %s\n" % name) in out)
            if i % NODES == 0:
                status, out = self.admin(side, ["list"])
                self.note_read("list on station %s" % side, status, out,
                               status == 0 and all((" %s " % n) in out for n in names))
                status, out = self.admin(side, ["check"])
                self.note_read("check on station %s" % side, status, out, status == 0 and out.startswith("sound"))

    def load(self):
        deadline = time.monotonic() + self.args.seconds
        threads = [threading.Thread(target=self.node_loop, args=(s, k, deadline)) for s in SIDES for k in range(NODES)]
        threads += [threading.Thread(target=self.batch_loop, args=(s, deadline)) for s in SIDES]
        threads += [threading.Thread(target=self.reader_loop, args=(s, deadline)) for s in SIDES]
        for t in threads:
            t.start()
        for t in threads:
            t.join()


def allowed_last(runs):
    """What the last acknowledged run (and any run after it, which failed
    and may or may not have written) may have left: their numbers; None
    stands for the value before any run."""
    acknowledged = [n for n, ok in runs if ok]
    last = acknowledged[-1] if acknowledged else None
    later = [n for n, ok in runs if last is None or n > last]
    return {last} | set(later)


def check_records(board, report):
    lost = 0
    records = board.export()
    for side in SIDES:
        for k in range(NODES):
            name = node_name(side, k)
            cols = records.get(name)
            if cols is None:
                report("record %s: missing" % name)
                lost += 1
                continue
            level, up, down, credit = cols[1], int(cols[2]), int(cols[3]), int(cols[6])
            runs = allowed_last(board.node_runs[(side, k)])
            credits = {0 if n is None else n for n in runs}
            levels = {"R" if n is None else ("S" if n % 2 else "R") for n in runs}
            passes = allowed_last(board.batch_runs[other(side)])
            ups = {100 if n is None else 100 + n for n in passes}
            bad = []
            if credit not in credits:
                bad.append("credit %d, expected %s" % (credit, sorted(credits)))
            if level not in levels:
                bad.append("level %s, expected %s" % (level, sorted(levels)))
            if up not in ups or down != 15 * up:
                bad.append("up %d down %d, expected up %s, down 15 times up" % (up, down, sorted(ups)))
            if bad:
                lost += 1
                report("record %s: %s" % (name, "; ".join(bad)))
    for name in UNTOUCHED:
        if records.get(name) != board.before[name]:
            lost += 1
            report("record %s: changed though no run touched it" % name)
    check = subprocess.run([board.args.admin, "check", board.pair],
                           capture_output=True, text=True)
    report("talmerk-admin check: exit %d: %s" % (check.returncode, check.stdout.strip().replace("\n", " | ")))
    if check.returncode != 0:
        lost += 1
    return lost


ENTRY = re.compile(r"^[ 0-9]\d-\d\d-\d{2,3}   (.{26}) (.*)$")
CHANGE = re.compile(r"^([RS])>([RS]) (DN|UP)  DnK=(\d+) *  UpK=(\d+) *  Ratio=15\.0$")


def check_log(board, report):
    """Lost and torn entries of TALMERK.LOG against the acknowledged runs."""
    with open(os.path.join(board.roots["A"], "pair", "TALMERK.LOG"), "rb") as f:
        data = f.read().decode("latin-1")
    entries = data.split("\n")
    torn = []
    if entries[0] != "":
        torn.append(entries[0])
    found = collections.Counter()
    for e in entries[1:]:
        if e in (START, END):
            found[e] += 1
            continue
        m = ENTRY.match(e)
        if m:
            name, rest = m.group(1).rstrip(), m.group(2)
            if rest == "Not Found in USER.CTL" and name.startswith("GHOST "):
                found[name] += 1
                continue
            c = CHANGE.match(rest)
            if c and int(c.group(4)) == 15 * int(c.group(5)):
                found[(name, c.group(1), c.group(2))] += 1
                continue
        torn.append(e)
    expected, may = collections.Counter(), collections.Counter()
    for (side, k), runs in board.node_runs.items():
        for j, ok in runs:
            key = (node_name(side, k), "R", "S") if j % 2 else (node_name(side, k), "S", "R")
            (expected if ok else may)[key] += 1
    for side, runs in board.batch_runs.items():
        for i, ok in runs:
            for key in [START, END] + [ghost_name(side, i, g) for g in range(GHOSTS)]:
                (expected if ok else may)[key] += 1
    lost = 0
    for key in set(expected) | set(found) | set(may):
        missing = expected[key] - found[key]
        if missing > 0:
            lost += missing
            report("log: %d entries of %s missing" % (missing, key))
        elif found[key] > expected[key] + may[key]:
            torn.append("%d entries of %s more than the runs wrote" % (found[key] - expected[key], key))
    for e in torn[:10]:
        report("log: not an entry any run writes: %r" % e)
    report("log: %d entries" % (len(entries) - 1))
    return lost, len(torn)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--talmerk", required=True)
    p.add_argument("--admin", required=True)
    p.add_argument("--station-a", required=True, help="the board's directory through station A's mount")
    p.add_argument("--station-b", required=True, help="the same directory through station B's mount")
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--admin-dir", help="the same directory as talmerk-admin reaches it (default: station A's)")
    args = p.parse_args()
    args.talmerk, args.admin = os.path.abspath(args.talmerk), os.path.abspath(args.admin)
    board = Board(args)
    board.set_up()
    started = time.monotonic()
    board.load()
    took = time.monotonic() - started

    def report(line):
        print(line, flush=True)

    for f in board.failures[:10]:
        report("failed run: " + f)
    for f in board.missed_reads[:10]:
        report("missed read: " + f)
    for f in board.locked_reads[:5]:
        report("read refused as locked: " + f)
    lost_updates = check_records(board, report)
    lost_entries, torn_entries = check_log(board, report)
    runs = sum(len(r) for r in board.node_runs.values()) + sum(len(r) for r in board.batch_runs.values())
    passes = sum(len(r) for r in board.batch_runs.values())
    report("%d /F with /C runs on 16 nodes and %d /S passes in %.0f s" % (runs - passes, passes, took))
    missed = len(board.missed_reads)
    report("%d runs, %d failed runs, %d lost updates, %d lost log entries, %d torn log entries, "
           "%d of %d reads missed, %d refused as locked" %
           (runs, len(board.failures), lost_updates, lost_entries, torn_entries, missed, board.reads,
            len(board.locked_reads)))
    return 0 if not board.failures and not lost_updates and not lost_entries and not torn_entries and not missed else 1


if __name__ == "__main__":
    sys.exit(main())
