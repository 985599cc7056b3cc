"""Process trees read from /proc, and the processes the benches start."""
import os
import signal
import subprocess
import sys
import threading
import time


def read(path):
    """A /proc file's text; "" once the process has gone."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def tree(top):
    """The process `top` and every process below it, `top` first."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = read(f"/proc/{name}/stat")
            if stat:
                parents[int(name)] = int(stat.rsplit(")", 1)[1].split()[1])
    mine = [top]
    grew = True
    while grew:
        grew = False
        for pid, ppid in parents.items():
            if ppid in mine and pid not in mine:
                mine.append(pid)
                grew = True
    return mine


def comm(pid, tid=None):
    """A process's or thread's name; "?" once it has gone."""
    path = f"/proc/{pid}/task/{tid}/comm" if tid else f"/proc/{pid}/comm"
    return read(path).strip() or "?"


def field_kib(text, key):
    """The number after "key:" in a /proc status text (KiB, or a count)."""
    for line in text.splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


class Launch:
    """A process started here, its standard error read line by line with the
    moment each line arrived."""

    def __init__(self, command, env):
        self.lines = []
        self.cond = threading.Condition()
        self.began = time.monotonic()
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            with self.cond:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.monotonic(), None))
            self.cond.notify_all()

    def wait_line(self, text, timeout):
        """Seconds from the start until a line with `text`; None when it
        never came."""
        end = time.monotonic() + timeout
        seen = 0
        with self.cond:
            while True:
                for when, line in self.lines[seen:]:
                    if line is None:
                        return None
                    if text in line:
                        return when - self.began
                seen = len(self.lines)
                left = end - time.monotonic()
                if left <= 0 or not self.cond.wait(left):
                    return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)


def folders(tmp):
    """The environment with the configuration, data, cache and state
    folders in `tmp`."""
    env = dict(os.environ)
    for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env[var] = os.path.join(tmp, var.lower())
        os.makedirs(env[var])
    return env


def start_service(devservice, tmp, server="https://manage.example.test"):
    """The development service on a socket in `tmp`; its standard input
    takes commands (tools/devservice/main.cpp). Its profile has `server`
    (none: no server, as on a computer not yet set up)."""
    sock = os.path.join(tmp, "service.sock")
    log = open(os.path.join(tmp, "service.log"), "w")
    # The service takes commands on standard input and ends at its end. By
    # default its profile has a server, so the page measured is the
    # connection screen of a computer already set up, not the first run.
    command = [devservice, "--socket", sock]
    if server:
        command += ["--server", server]
    proc = subprocess.Popen(command,
                            stdin=subprocess.PIPE,
                            stdout=log, stderr=subprocess.STDOUT)
    for _ in range(200):
        if "listening" in read(log.name):
            return proc, sock
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    sys.exit("the development service did not start:\n" + read(log.name))


def programs(root, build):
    """The program, the reference window, the window closer and the
    development service of `build`; ends the bench when one is missing."""
    paths = (os.path.join(build, "app", "tarnbrook"),
             os.path.join(build, "bench", "startup", "startup_reference"),
             os.path.join(build, "bench", "startup", "startup_close_window"),
             os.path.join(build, "tools", "devservice", "devservice"))
    for needed in paths:
        if not os.access(needed, os.X_OK):
            sys.exit(f"no {needed}: build first")
    return paths


def in_session(root, script):
    """Runs `script` again with its arguments on a session bus of its own
    with a throwaway keyring, in Xvfb when there is no display; returns
    when already there. The windows run without the accessibility bus and
    the desktop's settings store, as the window tests do."""
    if os.environ.get("TB_BENCH_INNER"):
        return
    os.environ["TB_BENCH_INNER"] = "1"
    os.environ["NO_AT_BRIDGE"] = "1"
    os.environ["GSETTINGS_BACKEND"] = "memory"
    inner = [sys.executable, os.path.abspath(script), *sys.argv[1:]]
    if not os.environ.get("DISPLAY"):
        inner = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", *inner]
    command = ["bash", os.path.join(root, "scripts", "own-bus"), "bash",
               os.path.join(root, "scripts", "with-keyring"), *inner]
    os.execvp(command[0], command)
