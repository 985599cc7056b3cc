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
- alone: at the same moment, the PSS the tree would have were it alone on the
  machine: each resident page divided among the tree's own mappings of it
  (from /proc/PID/pagemap; needs root), by process (resident, window, web,
  network) and by kind (libraries, heap, shared memory, fonts, other
  files...). PSS moves by tens of megabytes with whatever else on the
  machine maps the same libraries (other WebKit programs, other benches);
  this figure does not, so it is the one the ratios are judged by;
- and, for the program only, after closing its window as a window manager
  would (WM_DELETE_WINDOW to the window process's window; the program stays
  in its tray):
  - PSS closed: the tree's PSS once the window has stayed closed a while, by
    when the window process has ended (the resident process alone is left),
    and alone as above; above 40 MB, the mappings that hold it are listed,
    summed by file;
  - wake-ups: the voluntary context switches of every thread of the tree
    over the idle time, by process and thread name, with the connection to
    the development service steady; the resident process's own threads are
    summed per second apart from gRPC's timer and executor threads.

The program runs against a development service started here, with its
configuration, data and cache folders in a temporary folder, at log level
debug. Without a display everything runs in Xvfb; always on a session bus of
its own with a throwaway keyring (scripts/with-keyring). Only processes
started here are signalled. Prints figures; never fails on them.

    bench/startup.py [build] [runs] [closed wait s] [idle s]

Defaults: build, 3 runs, 70 s, 60 s. Set TB_BENCH_SETTLE (seconds, default 5)
for the rest before PSS open; TB_BENCH_WARMUP (default 1) for the rounds run
unmeasured first, so that every file either maps is in the page cache (a
cold file faults in fewer pages around each touched one); TB_BENCH_BEFORE
to another build's tarnbrook, measured in turns with this one (copy the
build's app/tarnbrook, tarnbrook-window and tarnbrook-resident.so aside);
TB_BENCH_DETAIL to any value for the alone figures by process and file too
(window open, and closed), each process's largest files first, with the
same files of the other builds beside them; TB_BENCH_SERVER to the
profile's management server, or "none" for a computer not yet set up (the
page's first screen then, and no sign-in settings read at start).
"""
import os
import re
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
WINDOW_STARTED = "window: the window process started (pid "
# gRPC's own threads (their names as the kernel keeps them, 15 characters).
GRPC_THREADS = ("grpc", "timer_manager", "default-executo", "resolver-execut", "event_engine")
CLOSED_TARGET_KIB = 40 * 1024

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
before = os.environ.get("TB_BENCH_BEFORE")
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


# What a mapping holds, by its name and size. JavaScriptCore reserves some
# heaps as regions of gigabytes (its structures, the cages) of which it uses
# little: "JS reserved"; every other anonymous mapping is malloc's or WebKit's
# allocators', JavaScript's objects among them: "heap". Shared memory is
# mostly bitmaps (the page's, drawn for the window; the window's, uploaded to
# X); "other files" are caches (fonts', icons', settings' schemas) and locale
# data.
KINDS = ("libraries", "heap", "JS reserved", "shared memory", "fonts", "other files", "stacks")
JS_RESERVATION = 1 << 30
FONT_FILE = re.compile(r"/fonts/|\.(ttf|otf|ttc|pfb|woff2?)$")


def mapping_kind(name, size):
    if name.startswith(("/memfd:", "/dev/shm/", "/SYSV")):
        return "shared memory"  # bitmaps shared between WebKit's processes or with X
    if name.startswith("/"):
        if ".so" in name or os.access(name, os.X_OK):
            return "libraries"
        return "fonts" if FONT_FILE.search(name) else "other files"
    if name.startswith("[stack"):
        return "stacks"
    if name == "" and size >= JS_RESERVATION:
        return "JS reserved"
    return "heap"  # [heap], malloc's arenas, WebKit's allocators, [vdso] and the like


def mapping_file(name):
    """What a mapping is counted under by file: its file's name (without its
    folder, so that two builds' own files compare), or its bracketed name
    ([heap], [stack]...); "[anon]" for malloc's arenas, allocators' own
    regions and the like."""
    if name.startswith("[stack"):
        return "[stack]"
    if name.startswith("/"):
        return os.path.basename(name.removesuffix(" (deleted)"))
    return name or "[anon]"


def mappings(pid):
    """The process's mappings that have pages in memory: (start, end, kind,
    file)."""
    out, current = [], None
    for line in read(f"/proc/{pid}/smaps").splitlines():
        fields = line.split()
        if not fields:
            continue
        if not fields[0].endswith(":"):
            start, end = (int(x, 16) for x in fields[0].split("-"))
            name = " ".join(fields[5:])
            current = (start, end, mapping_kind(name, end - start), mapping_file(name))
        elif fields[0] == "Rss:" and int(fields[1]) > 0:
            out.append(current)
    return out


def tree_alone(top):
    """The tree's memory as PSS would count it were the tree alone on the
    machine: each resident page shared among the tree's own mappings of it
    only, {(process name, kind, file): KiB}; None where page frames cannot be
    read (they need root).

    PSS divides a page among every process on the machine that maps it, so
    a tree's PSS falls whenever anything else maps WebKit's, GTK's or Mesa's
    libraries (other WebKit programs, other benches, tests of other
    builds) and rises when they end: the program and the reference, measured
    a minute apart, meet different machines. Counted among the tree alone,
    both meet the same one every round; summed, it is the tree's pages each
    counted once."""
    page = os.sysconf("SC_PAGE_SIZE")
    chunk = 1 << 20  # bytes of the page map read at once
    holders = defaultdict(list)  # frame -> [(process name, kind)], one per mapping of it
    for pid in tree(top):
        name = comm(pid)
        try:
            fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        except OSError:
            continue
        try:
            for start, end, kind, file in mappings(pid):
                at, stop = start // page * 8, end // page * 8
                while at < stop:
                    data = os.pread(fd, min(chunk, stop - at), at)
                    at += chunk
                    # JavaScriptCore reserves gigabytes of which it uses little.
                    if not data.strip(b"\0"):
                        continue
                    for entry in memoryview(data).cast("Q"):
                        if entry >> 63:  # present
                            holders[entry & ((1 << 55) - 1)].append((name, kind, file))
        except OSError:
            pass
        finally:
            os.close(fd)
    if holders and not any(set(holders) - {0}):
        return None  # frame numbers hidden from this user
    out = defaultdict(float)
    for held in holders.values():
        for key in held:
            out[key] += page / 1024 / len(held)
    return dict(out)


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


def measure_open(row, top):
    row["open"], row["open_parts"] = tree_pss(top)
    alone = tree_alone(top)
    if alone is not None:
        row["alone"] = sum(alone.values())
        row["alone_parts"] = by_kind(alone)
        row["alone_files"] = alone


def run_program(tmp, sock, detail, launcher, warm_up=False):
    env = folders(tmp)
    launch = Launch([launcher, "--daemon-addr", f"unix://{sock}", "--log-level", "debug"], env)
    row = {}
    try:
        if not first_frame(launch, row, "program"):
            return row
        # Where start-up spends its time, by the program's own start lines.
        row["steps"] = [(when - launch.began,
                         re.sub(r"pid \d+", "pid N", line.split("msg=", 1)[-1]))
                        for when, line in launch.lines
                        if line and ("msg=start:" in line or "msg=\"start:" in line
                                     or "msg=\"window:" in line)]
        measure_open(row, launch.proc.pid)
        if warm_up or (closed_wait <= 0 and idle <= 0):
            return row
        window = window_pid(launch)
        if window is None or not close(window):
            print("the program's window could not be closed", file=sys.stderr)
            return row
        time.sleep(closed_wait)
        row["closed"], row["closed_parts"] = tree_pss(launch.proc.pid)
        alone = tree_alone(launch.proc.pid)
        if alone is not None:
            row["closed_alone"] = sum(alone.values())
            row["closed_alone_files"] = alone
        row["window_ended"] = window not in tree(launch.proc.pid)
        if row["closed"] > CLOSED_TARGET_KIB or detail:
            row["closed_files"] = pss_by_file(launch.proc.pid)
        if idle > 0:
            before = switches(launch.proc.pid)
            time.sleep(idle)
            after = switches(launch.proc.pid)
            row["wakeups"] = wakeups(before, after)
            row["resident_rate"] = sum(
                v[1] for (proc, thread), v in row["wakeups"].items()
                if proc == "tarnbrook" and not thread.startswith(GRPC_THREADS)) / idle
            row["grpc_rate"] = sum(
                v[1] for (proc, thread), v in row["wakeups"].items()
                if proc == "tarnbrook" and thread.startswith(GRPC_THREADS)) / idle
        return row
    finally:
        launch.stop()


def window_pid(launch):
    """The window process the program says it started: a pid the program
    gave, and a child of it."""
    with launch.cond:
        for _, line in launch.lines:
            if line and WINDOW_STARTED in line:
                pid = int(line.split(WINDOW_STARTED, 1)[1].split(")", 1)[0])
                if pid > 1 and pid in tree(launch.proc.pid):
                    return pid
    return None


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
        measure_open(row, launch.proc.pid)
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


# The tree's processes by what they do; the reference's own process is its
# window's, as the window process is the program's.
ROLES = {"tarnbrook": "resident", "tarnbrook-windo": "window", "startup_referen": "window",
         "WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def by_role(parts):
    out = defaultdict(float)
    for (name, kind), kib in parts.items():
        out[(ROLES.get(name, name), kind)] += kib
    return out


def by_kind(alone):
    """{(process name, kind): KiB} of tree_alone's figures."""
    out = defaultdict(float)
    for (name, kind, _), kib in alone.items():
        out[(name, kind)] += kib
    return dict(out)


def files_table(results, columns, key, title, top=15):
    """Alone, by process and file: each process's largest files (medians over
    runs), beside the same files of every other measured build (and of the
    reference, window open)."""
    columns = [name for name in columns if any(r.get(key) for r in results[name])]
    if not columns:
        return
    split = {name: [] for name in columns}
    for name in columns:
        for r in results[name]:
            if r.get(key):
                run = defaultdict(float)
                for (proc, _, file), kib in r[key].items():
                    run[(ROLES.get(proc, proc), file)] += kib
                split[name].append(run)

    def cell(name, where):
        return statistics.median(run.get(where, 0.0) for run in split[name]) / 1024 \
            if split[name] else 0.0

    roles = sorted({role for runs_ in split.values() for run in runs_ for role, _ in run},
                   key=lambda r: (list(ROLES.values()) + [r]).index(r))
    print(f"\n{title}, alone, by process and file, MiB (median over runs; each process's "
          f"{top} largest in {columns[0]}'s, then the rest):")
    print(f"  {'':<40}" + "".join(f"{name:>19}" for name in columns))
    for role in roles:
        files = {file for runs_ in split.values() for run in runs_ for r, file in run
                 if r == role}
        ranked = sorted(files, key=lambda f: -cell(columns[0], (role, f)))
        print(f"  {role}")
        for file in ranked[:top]:
            values = [cell(name, (role, file)) for name in columns]
            if max(values) < 0.05:
                continue
            print(f"    {file[:38]:<38}" + "".join(f"{v:19.1f}" for v in values))
        rest = [sum(cell(name, (role, f)) for f in ranked[top:]) for name in columns]
        print(f"    {'(the rest)':<38}" + "".join(f"{v:19.1f}" for v in rest))


def main():
    detail = bool(os.environ.get("TB_BENCH_DETAIL"))
    warm_ups = int(os.environ.get("TB_BENCH_WARMUP", "1"))
    work = tempfile.mkdtemp(prefix="tb-startup-")
    server = os.environ.get("TB_BENCH_SERVER", "https://manage.example.test")
    service, sock = start_service(devservice, work, None if server == "none" else server)
    kinds = [("program", program)]
    if before:
        kinds.append(("before", before))
    kinds += [("reference default", "default"), ("reference never", "never")]
    results = {name: [] for name, _ in kinds}

    def one(name, what, warm_up=False):
        tmp = tempfile.mkdtemp(dir=work)
        row = (run_reference(tmp, what) if name.startswith("reference")
               else run_program(tmp, sock, detail, what, warm_up))
        shutil.rmtree(tmp, ignore_errors=True)
        return row

    print(f"{runs} runs after {warm_ups} unmeasured; PSS open {settle:.0f} s after the first "
          f"frame; PSS closed {closed_wait:.0f} s after closing; wake-ups over {idle:.0f} s",
          flush=True)
    print(f"{'run':<4} {'window':<18} {'start ms':>8} {'PSS open':>8} {'alone':>9} "
          f"{'PSS closed':>10} {'wake-ups':>8}   (MiB)", flush=True)
    try:
        # Every file either maps is in the page cache before the first
        # measured round, so that the first does not fault in fewer pages
        # around each touched one than the rest.
        for _ in range(warm_ups):
            for name, what in kinds:
                one(name, what, warm_up=True)
        for run in range(1, runs + 1):
            # Alternate which goes first, so that neither always meets a
            # machine just freed by the other.
            order = kinds if run % 2 else list(reversed(kinds))
            for name, what in order:
                row = one(name, what)
                if "wakeups" in row:
                    row["wakeup_total"] = sum(v[1] for v in row["wakeups"].values())
                results[name].append(row)
                print(f"{run:<4} {name:<18} {ms(row.get('start'))} {mib(row.get('open'))} "
                      f"{mib(row.get('alone')):>9} {mib(row.get('closed')):>10} "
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


def ratio_of_runs(mine, theirs, key):
    """The median over runs of each run's ratio: the two met the same load."""
    ratios = [m[key] / t[key] for m, t in zip(mine, theirs) if m.get(key) and t.get(key)]
    return statistics.median(ratios) if ratios else None


def report(results, detail):
    print("\nmedians")
    for name, rows in results.items():
        print(f"     {name:<18} {ms(median(rows, 'start'))} {mib(median(rows, 'open'))} "
              f"{mib(median(rows, 'alone')):>9} {mib(median(rows, 'closed')):>10} "
              f"{median(rows, 'wakeup_total') or '-':>8}")
    # Each run's program against the references of the same run, which met
    # the same load on the machine; the median of those ratios.
    prog = results["program"]
    ours = [name for name in results if not name.startswith("reference")]
    print("\nratios to the reference (median of each run's); the targets are against the "
          "reference in WebKit's default settings. \"alone\" is the PSS each tree would have "
          "were it alone on the machine, the same every round: the figure to judge by; PSS "
          "open moves with whatever else maps the same libraries.")
    for name in ours:
        for ref in ("reference default", "reference never"):
            figures = []
            for key, target in (("start", 1.0), ("alone", 0.8), ("open", 0.8)):
                ratio = ratio_of_runs(results[name], results[ref], key)
                if ratio is not None:
                    aim = f" (target at most {target})" if ref == "reference default" else ""
                    figures.append(f"{key} {ratio:.2f}{aim}")
            print(f"  {name:<8} / {ref:<18}: {', '.join(figures)}")
    if "before" in results:
        figures = [f"{key} {ratio_of_runs(prog, results['before'], key):.2f}"
                   for key in ("start", "alone", "open")
                   if ratio_of_runs(prog, results["before"], key) is not None]
        print(f"  program  / before            : {', '.join(figures)}")
    for name in ours:
        closed = median(results[name], "closed")
        if closed is None:
            continue
        verdict = "under" if closed < CLOSED_TARGET_KIB else "over"
        ended = sum(1 for r in results[name] if r.get("window_ended"))
        alone = median(results[name], "closed_alone")
        alone = f" (alone {alone / 1024:.1f} MiB)" if alone is not None else ""
        print(f"{name} PSS closed {closed / 1024:.1f} MiB{alone}: PSS {verdict} the 40 MB "
              f"target (the window process had ended in {ended} of {len(results[name])} runs)")
    rate = median(prog, "resident_rate")
    if rate is not None:
        verdict = "within" if rate <= 1.0 else "over"
        print(f"resident process's own threads at rest: {rate:.2f} wake-ups a second, {verdict} "
              f"the target of 1; gRPC's threads apart: {median(prog, 'grpc_rate'):.2f} a second")

    # Window open, alone, by process and by kind: medians over runs.
    columns = [name for name in results if any(r.get("alone_parts") for r in results[name])]
    if columns:
        split = {name: [by_role(r["alone_parts"]) for r in results[name] if r.get("alone_parts")]
                 for name in columns}

        def cell(name, match):
            return statistics.median(sum(kib for key, kib in run.items() if match(key))
                                     for run in split[name]) / 1024

        def table(title, labels, match):
            print(f"\n{title}, MiB (median over runs; ratio to the reference's default):")
            print(f"  {'':<16}" + "".join(f"{name:>19}" for name in columns) + f"{'ratio':>8}")
            for label in labels:
                values = [cell(name, lambda key: match(key, label)) for name in columns]
                if max(values) < 0.05:
                    continue
                ref = values[columns.index("reference default")] \
                    if "reference default" in columns else 0
                ratio = f"{values[0] / ref:8.2f}" if ref >= 0.05 else f"{'-':>8}"
                print(f"  {label:<16}" + "".join(f"{v:19.1f}" for v in values) + ratio)

        roles = sorted({role for runs_ in split.values() for run in runs_ for role, _ in run},
                       key=lambda r: (list(ROLES.values()) + [r]).index(r))
        table("Window open, alone, by process", roles + ["all"],
              lambda key, label: label == "all" or key[0] == label)
        table("Window open, alone, by kind", KINDS, lambda key, label: key[1] == label)
        for role in roles:
            table(f"  {role} process by kind", KINDS,
                  lambda key, label, role=role: key[0] == role and key[1] == label)
        if detail:
            files_table(results, columns, "alone_files", "Window open")
    if detail:
        files_table(results, [name for name in results if not name.startswith("reference")],
                    "closed_alone_files", "Window closed")

    last = next((r for r in reversed(prog) if "open_parts" in r), None)
    if last and "closed_parts" in last:
        print("\nPSS closed by process (last program run):")
        for name, kib in last["closed_parts"]:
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
