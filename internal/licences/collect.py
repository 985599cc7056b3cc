#!/usr/bin/env python3
"""Collects the open-source notices of what the program ships into one JSON
array and writes it as a C++ source the program embeds.

npm: every package the page's own dependencies reach in the lockfile, with the
licence file from its folder under node_modules. Debian: the package owning
each shared library the probe executable names as NEEDED, with its copyright
file under /usr/share/doc.

Header-only libraries compiled into the program load no shared library; the
packages owning the further paths given (their CMake package folders) are
listed too.

usage: collect.py OUT.cpp OUT.json LOCKFILE NODE_MODULES PROBE [PATH...]
"""
import json
import os
import re
import subprocess
import sys

LICENCE_FILES = ("LICENSE", "LICENSE.md", "LICENSE.txt", "LICENCE", "LICENCE.md",
                 "license", "license.md", "OFL.txt")
# Debian's short licence names where SPDX writes them otherwise.
SPDX = {"expat": "MIT", "bsd-3-clause": "BSD-3-Clause", "bsd-2-clause": "BSD-2-Clause",
        "apache-2.0": "Apache-2.0", "mpl-2.0": "MPL-2.0", "zlib": "Zlib", "isc": "ISC",
        "ofl-1.1": "OFL-1.1"}


def npm_notices(lockfile, modules):
    packages = json.load(open(lockfile))["packages"]
    wanted = list(packages[""].get("dependencies", {}))
    seen = {}
    while wanted:
        name = wanted.pop()
        if name in seen:
            continue
        entry = packages.get("node_modules/" + name)
        if entry is None:
            sys.exit(f"collect notices: {name} is not in the lockfile")
        seen[name] = entry
        wanted += list(entry.get("dependencies", {}))
        optional = entry.get("peerDependenciesMeta", {})
        wanted += [p for p in entry.get("peerDependencies", {})
                   if not optional.get(p, {}).get("optional")]
    notices = []
    for name, entry in seen.items():
        folder = os.path.join(modules, name)
        text = None
        for f in LICENCE_FILES:
            path = os.path.join(folder, f)
            if os.path.isfile(path):
                text = open(path, encoding="utf-8", errors="replace").read()
                break
        if text is None:
            sys.exit(f"collect notices: {name} has no licence file")
        notices.append({"name": name, "version": entry.get("version", ""),
                        "licence": entry.get("license", ""), "text": text})
    return notices


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, check=False).stdout


def needed_paths(probe):
    names = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run("readelf", "-d", probe))
    resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", run("ldd", probe), re.M))
    return [resolved[n] for n in names if n in resolved]


def owner(path):
    # With the merged /usr, dpkg may know a library under either prefix.
    for p in (path, os.path.realpath(path), "/usr" + path, path.removeprefix("/usr")):
        out = run("dpkg", "-S", p)
        if out:
            return out.split(":", 1)[0].split(",")[0].strip()
    return None


def spdx(short):
    """Debian's short licence name as an SPDX identifier where one is known."""
    name = short.split("~")[0]
    if name.lower() in SPDX:
        return SPDX[name.lower()]
    m = re.fullmatch(r"(L?GPL|AGPL)-(\d(?:\.\d)?)(\+?)", name, re.I)
    if m:
        version = m.group(2) if "." in m.group(2) else m.group(2) + ".0"
        return f"{m.group(1).upper()}-{version}-{'or-later' if m.group(3) else 'only'}"
    if name.lower().startswith("bsd-3"):
        return "BSD-3-Clause"
    return name


def expression(field):
    """A License field's first line, Debian's names joined by "or" and "and",
    as an SPDX expression."""
    out = []
    exception = False
    for word in field.split("\n", 1)[0].split():
        if word.lower() in ("or", "and"):
            out.append(word.upper())
            exception = False
        elif word.lower() == "with":
            # Debian names its exceptions in prose ("with embedded exception"):
            # an exception only adds permissions, so the licence stands alone.
            exception = True
        elif not exception:
            out.append(spdx(word))
    return " ".join(out)


def paragraphs(copyright_text):
    return [p for p in re.split(r"\n[ \t]*\n", copyright_text) if p.strip()]


def field(paragraph, name):
    """A field's value with its continuation lines, or None."""
    m = re.search(rf"^{name}:[ \t]*(.*(?:\n[ \t].*)*)", paragraph, re.M)
    return m.group(1) if m else None


def licence_of(copyright_text):
    blocks = paragraphs(copyright_text)
    if not blocks or not re.match(r"Format:", blocks[0]):
        # Not in the machine-readable form: no licence can be named safely.
        return "NOASSERTION"
    files = [(field(b, "Files").split(), field(b, "License")) for b in blocks
             if field(b, "Files") is not None and field(b, "License") is not None]
    for names, licence in files:
        if names == ["*"]:
            return expression(licence)
    # The header may name the licence of the whole work.
    if field(blocks[0], "License") is not None:
        return expression(field(blocks[0], "License"))
    # Without either, the work is under every licence its files carry; the
    # packaging's own (debian/) is not part of what the library ships.
    seen = {}
    for names, licence in files:
        if all(n.startswith("debian/") for n in names):
            continue
        e = expression(licence)
        # "A or B" and "B or A" are one choice.
        key = " AND ".join(sorted(" OR ".join(sorted(part.split(" OR ")))
                                  for part in e.split(" AND ")))
        seen.setdefault(key, e)
    if not seen:
        return "NOASSERTION"
    if len(seen) == 1:
        return next(iter(seen.values()))
    return " AND ".join(f"({e})" if " " in e else e for e in seen.values())


def debian_notices(probe, extra):
    notices = {}
    for path in needed_paths(probe) + extra:
        package = owner(path)
        if package is None or package in notices:
            continue
        copyright_path = f"/usr/share/doc/{package}/copyright"
        if not os.path.isfile(copyright_path):
            sys.exit(f"collect notices: {package} has no copyright file")
        text = open(copyright_path, encoding="utf-8", errors="replace").read()
        version = run("dpkg-query", "-W", "-f=${Version}", package).strip()
        notices[package] = {"name": package, "version": version,
                            "licence": licence_of(text), "text": text}
    return list(notices.values())


def main():
    out_cpp, out_json, lockfile, modules, probe = sys.argv[1:6]
    notices = npm_notices(lockfile, modules) + debian_notices(probe, sys.argv[6:])
    notices.sort(key=lambda n: n["name"].lower())
    data = json.dumps(notices, indent=2, ensure_ascii=False) + "\n"
    os.makedirs(os.path.dirname(out_json), exist_ok=True)
    with open(out_json, "w", encoding="utf-8") as f:
        f.write(data)
    raw = data.encode("utf-8")
    body = ",".join(str(b) for b in raw)
    with open(out_cpp, "w") as f:
        f.write("// Generated by internal/licences/collect.py; do not edit.\n"
                "#include <string_view>\n"
                "namespace tb::licences {\n"
                f"static const unsigned char kBytes[] = {{{body}}};\n"
                "extern const std::string_view kCollectedNotices{\n"
                f"    reinterpret_cast<const char*>(kBytes), {len(raw)}}};\n"
                "}  // namespace tb::licences\n")


if __name__ == "__main__":
    main()
