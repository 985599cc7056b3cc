#!/usr/bin/python3
"""What the connecting glass costs the real program: its CPU and wake-ups
while the development service holds a connection attempt in "connecting",
with the main window open, hidden (closed as a window manager closes it,
before the window lets its page go) and closed (its page let go), beside
the minimal WebKitGTK window (bench/startup/reference.c) measured in the
same run, and the program at rest (disconnected, window closed).

For each phase it prints every process of the program's tree (and of the
reference's) over the same span: the share of one core (user and system
time from /proc/PID/stat), the wake-ups a second (voluntary context
switches of all its threads, /proc/PID/task/*/status) and the involuntary
switches a second; then the threads of the program's own process that woke
most, and those that ran most (milliseconds of CPU a second, from
/proc/PID/task/*/schedstat, which counts to the nanosecond). The tray host
(bench/trayhost.py, which reads each icon as a panel does) is shown apart:
it is the desktop's cost, not the program's.

Everything runs on a session bus of its own with a throwaway keyring, and
in Xvfb when there is no display; the program's folders are in a temporary
folder. Only processes started here are signalled. Prints figures; never
fails on them.

    bench/glass_cpu.py [build] [seconds per phase]

Defaults: build, 10 s. Set TB_BENCH_SETTLE (seconds, default 5) for the
rest after the page's first frame and after each change of phase.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from collections import defaultdict

from procs import (Launch, comm, field_kib, folders, in_session, programs, read, start_service,
                   tree)

FIRST_FRAME = "window: the page painted its first frame"
RELEASED = "the window released its page"

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
build = args[0] if len(args) > 0 else "build"
seconds = float(args[1]) if len(args) > 1 else 10.0
settle = float(os.environ.get("TB_BENCH_SETTLE", "5"))
if not os.path.isabs(build):
    build = os.path.join(root, build)

program, reference, close_window, devservice = programs(root, build)
in_session(root, __file__)

TICKS = os.sysconf("SC_CLK_TCK")


def sample(pids):
    """Per process: its name and CPU ticks (user + system); per thread: its
    process, its name, its voluntary and involuntary switches and the
    nanoseconds it has run."""
    procs, threads = {}, {}
    for pid in pids:
        stat = read(f"/proc/{pid}/stat")
        if not stat:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        procs[pid] = (comm(pid), int(fields[11]) + int(fields[12]))  # utime, stime
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            tids = []
        for tid in tids:
            status = read(f"/proc/{pid}/task/{tid}/status")
            if status:
                ran = read(f"/proc/{pid}/task/{tid}/schedstat").split()
                threads[int(tid)] = (pid, comm(pid, tid),
                                     field_kib(status, "voluntary_ctxt_switches"),
                                     field_kib(status, "nonvoluntary_ctxt_switches"),
                                     int(ran[0]) if ran else 0)
    return procs, threads


def measure(groups):
    """Samples the trees of `groups` ({label: top pid}) now and `seconds`
    later; per label, rows of (name, pid, CPU %, wake-ups/s, involuntary/s)
    and the top process's threads, by name with their wake-ups/s and their
    CPU in ms/s. A thread that ended meanwhile is not counted."""
    def sample_all():
        return {label: sample(tree(top)) for label, top in groups.items()}

    before = sample_all()
    began = time.monotonic()
    time.sleep(seconds)
    after = sample_all()
    span = time.monotonic() - began
    out = {}
    for label, (procs, threads) in after.items():
        was_procs, was_threads = before[label]
        switches = defaultdict(lambda: [0, 0])
        woke = defaultdict(float)
        ran = defaultdict(float)
        for tid, (pid, name, vol, invol, ns) in threads.items():
            _, _, vol0, invol0, ns0 = was_threads.get(tid, (pid, name, 0, 0, 0))
            switches[pid][0] += vol - vol0
            switches[pid][1] += invol - invol0
            if pid == groups[label]:
                woke[name] += (vol - vol0) / span
                ran[name] += (ns - ns0) / 1e6 / span
        rows = []
        for pid, (name, ticks) in procs.items():
            ticks0 = was_procs.get(pid, (name, 0))[1]
            rows.append((name, pid, 100.0 * (ticks - ticks0) / TICKS / span,
                         switches[pid][0] / span, switches[pid][1] / span))
        out[label] = (rows, woke, ran)
    return out


def show(phase, results):
    print(f"\n== {phase}")
    print(f"   {'tree':<10} {'process':<18} {'pid':>7} {'CPU %':>7} {'wake/s':>8} {'invol/s':>8}")
    for label, (rows, woke, ran) in results.items():
        for name, pid, cpu, vol, invol in rows:
            print(f"   {label:<10} {name:<18} {pid:>7} {cpu:7.2f} {vol:8.1f} {invol:8.1f}")
        if len(rows) > 1:
            print(f"   {label:<10} {'(all)':<18} {'':>7} {sum(r[2] for r in rows):7.2f} "
                  f"{sum(r[3] for r in rows):8.1f} {sum(r[4] for r in rows):8.1f}")
        busy = sorted(((n, w) for n, w in woke.items() if w >= 0.5), key=lambda nw: -nw[1])
        if busy and label == "program":
            print("   program threads, wake-ups/s: " +
                  ", ".join(f"{n} {w:.1f}" for n, w in busy[:8]))
        running = sorted(((n, ms) for n, ms in ran.items() if ms >= 0.05), key=lambda nm: -nm[1])
        if running and label == "program":
            print("   program threads, CPU ms/s: " +
                  ", ".join(f"{n} {ms:.2f}" for n, ms in running[:8]))


def wait_for(cond, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.2)
    return False


def web_processes(top):
    return [p for p in tree(top) if comm(p).startswith("WebKitWebProc")]


def start_host(tmp):
    host = subprocess.Popen([sys.executable, os.path.join(root, "bench", "trayhost.py")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if host.stdout.readline().strip() != "ready":
        sys.exit("the tray host did not start")
    return host


def stop(proc):
    """Ends a process started here once the end of its input has had a
    few seconds to end it."""
    try:
        proc.wait(10)
        return
    except subprocess.TimeoutExpired:
        proc.terminate()
    try:
        proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run_program(work, service, sock, host):
    tmp = tempfile.mkdtemp(dir=work)
    env = folders(tmp)
    # The desktop's folder for volatile files, as a session has it.
    env["XDG_RUNTIME_DIR"] = os.path.join(tmp, "runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    launch = Launch([program, "--daemon-addr", f"unix://{sock}", "--log-level", "debug"], env)
    pid = launch.proc.pid
    try:
        if launch.wait_line(FIRST_FRAME, 60) is None:
            print("the program's page never painted:", file=sys.stderr)
            for _, line in launch.lines[-30:]:
                print(f"  {line}", file=sys.stderr)
            return
        time.sleep(settle)
        show("connecting, window open", measure({"program": pid, "host": host.pid}))

        # The window belongs to the window process, not to the program's own.
        windows = [p for p in tree(pid) if comm(p).startswith("tarnbrook-windo")]
        if not windows or subprocess.run([close_window, str(windows[0])],
                                         capture_output=True).returncode != 0:
            print("the program's window could not be closed", file=sys.stderr)
            return
        # Measured at once: the window lets its page go a while after closing.
        time.sleep(1)
        show("connecting, window hidden", measure({"program": pid, "host": host.pid}))

        print("\n(waiting for the window to let its page go)", flush=True)
        if not wait_for(lambda: launch.wait_line(RELEASED, 0) is not None
                        or not web_processes(pid), 180):
            print("the window kept its page", file=sys.stderr)
        time.sleep(settle)
        show("connecting, window closed", measure({"program": pid, "host": host.pid}))

        service.stdin.write(b"status Idle\n")
        service.stdin.flush()
        time.sleep(settle)
        show("disconnected, window closed (at rest)",
             measure({"program": pid, "host": host.pid}))
    finally:
        launch.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def run_reference(work):
    tmp = tempfile.mkdtemp(dir=work)
    launch = Launch([reference], folders(tmp))
    try:
        if launch.wait_line(FIRST_FRAME, 60) is None:
            print("the reference's page never painted", file=sys.stderr)
            return
        time.sleep(settle)
        show("reference window, open and idle", measure({"reference": launch.proc.pid}))
    finally:
        launch.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    work = tempfile.mkdtemp(prefix="tb-glass-")
    service, sock = start_service(devservice, work)
    host = start_host(work)
    print(f"{seconds:.0f} s a phase; CPU % of one core; wake-ups: voluntary context switches "
          "of every thread", flush=True)
    try:
        # The attempt the service holds: the glass rises and chases.
        service.stdin.write(b"status Connecting\n")
        service.stdin.flush()
        run_program(work, service, sock, host)
        run_reference(work)
    finally:
        host.stdin.close()
        print(f"\ntray host: {host.stdout.read().strip()} read in all")
        stop(host)
        service.stdin.close()
        stop(service)
        shutil.rmtree(work, ignore_errors=True)


main()
