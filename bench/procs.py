"""Process trees read from /proc, for the benches."""
import os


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
