#!/usr/bin/python3
"""Start-up, memory and idle wake-ups of the program against a minimal
WebKitGTK window (bench/startup/reference.c) that shows a one-line page.

Each run starts, in turn, the program and the reference window in WebKit's
default settings and with its hardware-acceleration policy "never", and
measures:

- start-up: from the process's start to the page's first painted frame (the
  debug line "window: the page painted its first frame", which both write
  when the second animation frame after the page's first content runs);
- PSS open: the proportional set size of the process and every process below
  it (WebKitWebProcess, WebKitNetworkProcess), summed from
  /proc/PID/smaps_rollup, a few seconds after the first frame;
- uniq open: at the same moment, the tree's resident pages counted once each
  (from /proc/PID/pagemap; needs root). PSS moves by tens of megabytes with
  whatever else on the machine maps the same libraries (other WebKit
  programs); this figure does not, so it is the one to compare;
- and, for the program only, after closing its window as a window manager
  would (WM_DELETE_WINDOW; the program stays in its tray):
  - PSS closed: the tree's PSS once the window has stayed closed a while;
    above 40 MB, the mappings that hold it are listed, summed by file;
  - wake-ups: the voluntary context switches of every thread of the tree
    over the idle time, by process and thread name, with the connection to
    the development service steady.

The program runs against a development service started here, with its
configuration, data and cache folders in a temporary folder, at log level
debug. Without a display everything runs in Xvfb; always on a session bus of
its own with a throwaway keyring (scripts/with-keyring). Only processes
started here are signalled. Prints figures; never fails on them.

    bench/startup.py [build] [runs] [closed wait s] [idle s]

Defaults: build, 3 runs, 70 s, 60 s. Set TB_BENCH_SETTLE (seconds, default 5)
for the rest before PSS open.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict

from procs import (Launch, comm, field_kib, folders, in_session, programs, read, start_service,
                   tree)

FIRST_FRAME = "window: the page painted its first frame"
CLOSED_TARGET_KIB = 40 * 1024

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
build = args[0] if len(args) > 0 else "build"
runs = int(args[1]) if len(args) > 1 else 3
closed_wait = float(args[2]) if len(args) > 2 else 70.0
idle = float(args[3]) if len(args) > 3 else 60.0
settle = float(os.environ.get("TB_BENCH_SETTLE", "5"))
if not os.path.isabs(build):
    build = os.path.join(root, build)

program, reference, close_window, devservice = programs(root, build)
in_session(root, __file__)


def tree_pss(top):
    """The tree's PSS in KiB, and each process's."""
    parts = [(comm(p), field_kib(read(f"/proc/{p}/smaps_rollup"), "Pss")) for p in tree(top)]
    return sum(k for _, k in parts), parts


def mapped_ranges(pid):
    """The address ranges of the process's mappings that have pages in
    memory."""
    out, current = [], None
    for line in read(f"/proc/{pid}/smaps").splitlines():
        fields = line.split()
        if not fields:
            continue
        if not fields[0].endswith(":"):
            start, end = fields[0].split("-")
            current = (int(start, 16), int(end, 16))
        elif fields[0] == "Rss:" and int(fields[1]) > 0:
            out.append(current)
    return out


def tree_unique(top):
    """The tree's resident pages in KiB, each physical page counted once
    however many of the tree's processes map it; None where page frames
    cannot be read (they need root). Unlike PSS it does not move with other
    processes on the machine that map the same libraries."""
    frames = set()
    page = os.sysconf("SC_PAGE_SIZE")
    chunk = 1 << 20  # bytes of the page map read at once
    for pid in tree(top):
        try:
            fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        except OSError:
            continue
        try:
            for start, end in mapped_ranges(pid):
                at, stop = start // page * 8, end // page * 8
                while at < stop:
                    data = os.pread(fd, min(chunk, stop - at), at)
                    at += chunk
                    # JavaScriptCore reserves gigabytes of which it uses little.
                    if not data.strip(b"\0"):
                        continue
                    for entry in memoryview(data).cast("Q"):
                        if entry >> 63:  # present
                            frames.add(entry & ((1 << 55) - 1))
        except OSError:
            pass
        finally:
            os.close(fd)
    if frames and not any(frames - {0}):
        return None  # frame numbers hidden from this user
    return len(frames) * page // 1024


def pss_by_file(top):
    """The tree's PSS in KiB summed by mapped file ([anon] for the rest)."""
    sums = defaultdict(int)
    for pid in tree(top):
        name = "[anon]"
        for line in read(f"/proc/{pid}/smaps").splitlines():
            fields = line.split()
            if not fields:
                continue
            if not fields[0].endswith(":"):
                # A mapping's header: address perms offset device inode [path]
                name = fields[5] if len(fields) > 5 and fields[5].startswith("/") else (
                    fields[5] if len(fields) > 5 and fields[5].startswith("[") else "[anon]")
                if name.startswith("[stack"):
                    name = "[stack]"
            elif fields[0] == "Pss:":
                sums[(comm(pid), name)] += int(fields[1])
    return sums


def switches(top):
    """Voluntary and involuntary context switches of every thread in the
    tree, by (process name, thread id)."""
    counts = {}
    for pid in tree(top):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            status = read(f"/proc/{pid}/task/{tid}/status")
            if status:
                counts[(pid, int(tid))] = (comm(pid), comm(pid, tid),
                                           field_kib(status, "voluntary_ctxt_switches"),
                                           field_kib(status, "nonvoluntary_ctxt_switches"))
    return counts


def close(pid):
    done = subprocess.run([close_window, str(pid)], capture_output=True, text=True)
    return done.returncode == 0


def first_frame(launch, row, who):
    """Waits for the first painted frame, then rests; false when it never
    came."""
    row["start"] = launch.wait_line(FIRST_FRAME, 60)
    if row["start"] is None:
        print(f"the {who}'s page never painted:", file=sys.stderr)
        for _, line in launch.lines[-30:]:
            print(f"  {line}", file=sys.stderr)
        return False
    time.sleep(settle)
    return True


def run_program(tmp, sock, detail):
    env = folders(tmp)
    launch = Launch([program, "--daemon-addr", f"unix://{sock}", "--log-level", "debug"], env)
    row = {}
    try:
        if not first_frame(launch, row, "program"):
            return row
        # Where start-up spends its time, by the program's own start lines.
        row["steps"] = [(when - launch.began, line.split("msg=", 1)[-1])
                        for when, line in launch.lines
                        if line and ("msg=start:" in line or "msg=\"start:" in line
                                     or "msg=\"window:" in line)]
        row["open"], row["open_parts"] = tree_pss(launch.proc.pid)
        row["unique"] = tree_unique(launch.proc.pid)
        if closed_wait <= 0 and idle <= 0:
            return row
        if not close(launch.proc.pid):
            print("the program's window could not be closed", file=sys.stderr)
            return row
        time.sleep(closed_wait)
        row["closed"], row["closed_parts"] = tree_pss(launch.proc.pid)
        if row["closed"] > CLOSED_TARGET_KIB or detail:
            row["closed_files"] = pss_by_file(launch.proc.pid)
        if idle > 0:
            before = switches(launch.proc.pid)
            time.sleep(idle)
            after = switches(launch.proc.pid)
            row["wakeups"] = wakeups(before, after)
        return row
    finally:
        launch.stop()


def wakeups(before, after):
    """Context switches over the idle time by process and thread name:
    [threads, voluntary, involuntary, voluntary of each thread that woke]."""
    out = defaultdict(lambda: [0, 0, 0, []])
    for key, (proc, thread, vol, invol) in after.items():
        was = before.get(key, (proc, thread, 0, 0))
        entry = out[(proc, thread)]
        entry[0] += 1
        entry[1] += vol - was[2]
        entry[2] += invol - was[3]
        if vol > was[2]:
            entry[3].append(vol - was[2])
    return out


def run_reference(tmp, acceleration):
    env = folders(tmp)
    launch = Launch([reference, f"--acceleration={acceleration}"], env)
    row = {}
    try:
        if not first_frame(launch, row, "reference"):
            return row
        row["open"], row["open_parts"] = tree_pss(launch.proc.pid)
        row["unique"] = tree_unique(launch.proc.pid)
        return row
    finally:
        launch.stop()


def mib(kib):
    return f"{kib / 1024:8.1f}" if kib is not None else f"{'-':>8}"


def ms(seconds):
    return f"{seconds * 1000:8.0f}" if seconds is not None else f"{'-':>8}"


def median(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(values) if values else None


def main():
    detail = bool(os.environ.get("TB_BENCH_DETAIL"))
    work = tempfile.mkdtemp(prefix="tb-startup-")
    service, sock = start_service(devservice, work)
    kinds = [("program", None), ("reference default", "default"),
             ("reference never", "never")]
    results = {name: [] for name, _ in kinds}
    print(f"{runs} runs; PSS open {settle:.0f} s after the first frame; PSS closed "
          f"{closed_wait:.0f} s after closing; wake-ups over {idle:.0f} s", flush=True)
    print(f"{'run':<4} {'window':<18} {'start ms':>8} {'PSS open':>8} {'uniq open':>9} "
          f"{'PSS closed':>10} {'wake-ups':>8}   (MiB)", flush=True)
    try:
        for run in range(1, runs + 1):
            # Alternate which goes first, so that neither always meets a
            # machine just freed by the other.
            order = kinds if run % 2 else list(reversed(kinds))
            for name, acceleration in order:
                tmp = tempfile.mkdtemp(dir=work)
                row = (run_program(tmp, sock, detail) if acceleration is None
                       else run_reference(tmp, acceleration))
                shutil.rmtree(tmp, ignore_errors=True)
                if "wakeups" in row:
                    row["wakeup_total"] = sum(v[1] for v in row["wakeups"].values())
                results[name].append(row)
                print(f"{run:<4} {name:<18} {ms(row.get('start'))} {mib(row.get('open'))} "
                      f"{mib(row.get('unique')):>9} {mib(row.get('closed')):>10} "
                      f"{row.get('wakeup_total', '-'):>8}", flush=True)
    finally:
        service.stdin.close()
        try:
            service.wait(10)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
        shutil.rmtree(work, ignore_errors=True)
    report(results, detail)


def report(results, detail):
    print("\nmedians")
    for name, rows in results.items():
        print(f"     {name:<18} {ms(median(rows, 'start'))} {mib(median(rows, 'open'))} "
              f"{mib(median(rows, 'unique')):>9} {mib(median(rows, 'closed')):>10} "
              f"{median(rows, 'wakeup_total') or '-':>8}")
    # Each run's program against the references of the same run, which met
    # the same load on the machine; the median of those ratios.
    prog = results["program"]
    print("\nratios, program / reference (median of each run's); the targets are against "
          "the reference in WebKit's default settings:")
    for ref in ("reference default", "reference never"):
        figures = []
        for key, target in (("start", 1.2), ("open", 0.8), ("unique", 0.8)):
            ratios = [p[key] / r[key] for p, r in zip(prog, results[ref])
                      if p.get(key) and r.get(key)]
            if ratios:
                aim = f" (target at most {target})" if ref == "reference default" else ""
                figures.append(f"{key} {statistics.median(ratios):.2f}{aim}")
        print(f"  {ref:<18}: {', '.join(figures)}")
    closed = median(prog, "closed")
    if closed is not None:
        verdict = "under" if closed < CLOSED_TARGET_KIB else "over"
        print(f"program PSS closed {closed / 1024:.1f} MiB: {verdict} the 40 MB target")

    last = next((r for r in reversed(prog) if "open_parts" in r), None)
    if last:
        print("\nPSS open by process (last program run):")
        for name, kib in last["open_parts"]:
            print(f"  {name:<24} {mib(kib)} MiB")
        if "closed_parts" in last:
            print("PSS closed by process:")
            for name, kib in last["closed_parts"]:
                print(f"  {name:<24} {mib(kib)} MiB")
    for ref in ("reference default", "reference never"):
        r = next((r for r in reversed(results[ref]) if "open_parts" in r), None)
        if r:
            print(f"PSS open by process ({ref}):")
            for name, kib in r["open_parts"]:
                print(f"  {name:<24} {mib(kib)} MiB")

    steps = [r["steps"] for r in prog if r.get("steps")]
    if steps:
        print("\nprogram start-up steps, ms from process start (median over runs):")
        by_step = defaultdict(list)
        for run in steps:
            for when, text in run:
                by_step[text].append(when)
        for text, whens in sorted(by_step.items(), key=lambda kv: statistics.median(kv[1])):
            print(f"  {statistics.median(whens) * 1000:7.0f}  {text}")

    files = next((r["closed_files"] for r in reversed(prog) if "closed_files" in r), None)
    if files:
        print("\nPSS closed by mapping, largest first (last program run):")
        for (proc, name), kib in sorted(files.items(), key=lambda kv: -kv[1])[:25]:
            if kib >= 256:
                print(f"  {kib / 1024:7.1f} MiB  {proc:<16} {name}")

    with_wakeups = [r["wakeups"] for r in prog if "wakeups" in r]
    if with_wakeups:
        print(f"\nwake-ups over {idle:.0f} s with the window closed, by process and thread "
              "name: voluntary switches of each run; of the last run, the involuntary ones "
              "and the voluntary ones of each thread that woke:")
        keys = sorted({k for w in with_wakeups for k in w},
                      key=lambda k: -max(w[k][1] if k in w else 0 for w in with_wakeups))
        for key in keys:
            counts = " ".join(f"{w[key][1]:6d}" if key in w else f"{'-':>6}"
                              for w in with_wakeups)
            threads = max(w[key][0] for w in with_wakeups if key in w)
            last = with_wakeups[-1].get(key, [0, 0, 0, []])
            each = " ".join(str(n) for n in sorted(last[3], reverse=True))
            print(f"  {key[0]:<16} {key[1]:<16} x{threads:<3} {counts}  ({last[2]}) {each}")


main()
