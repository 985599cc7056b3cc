#!/usr/bin/env python3
"""Collects the open-source notices of what the program ships into one JSON
array and writes it as a C++ source the program embeds.

npm: every package the page's own dependencies reach in the lockfile, with the
licence file from its folder under node_modules, collected first on their own
(--npm): a release tarball carries them so, as it carries no node_modules.
Debian: the package owning each shared library the probe executable names as
NEEDED, with its copyright file under /usr/share/doc and the licences that
file gives the library's own files.

Header-only libraries compiled into the program load no shared library; the
packages owning the further paths given (their CMake package folders) are
listed too.

usage: collect.py --npm LOCKFILE NODE_MODULES NPM.json
       collect.py OUT.cpp OUT.json NPM.json PROBE [PATH...]
"""
import io
import json
import logging
import os
import re
import subprocess
import sys

# A copyright file's departures from the format are its packager's business,
# not the build's output.
logging.getLogger("debian").setLevel(logging.ERROR)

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


def terms(e):
    """An expression's parts joined by AND, each a licence or a choice."""
    words = e.split()
    # Mixed AND and OR (AND binding closer) or parentheses: one part, as written.
    if "(" in e or ("AND" in words and "OR" in words):
        return [e]
    return e.split(" AND ")


def joined(expressions):
    """Expressions that all apply, as one, each part once ("A OR B" and
    "B OR A" being one choice)."""
    seen = {}
    for e in expressions:
        for t in terms(e):
            seen.setdefault(" OR ".join(sorted(t.split(" OR "))), t)
    if len(seen) == 1:
        return next(iter(seen.values()))
    return " AND ".join(f"({t})" if " " in t else t for t in seen.values())


def stem(name):
    """A library's or a folder's name without "lib" and its version:
    libdbusmenu-gtk3.so.4 and libdbusmenu-gtk both read "dbusmenu-gtk"."""
    name = re.sub(r"\.so(\.[\d.]*)?$", "", os.path.basename(name).lower())
    return re.sub(r"[-_.\d]+$", "", name).removeprefix("lib")


def packaging(paragraph):
    return all(f.startswith("debian/") for f in paragraph.files)


def folder_of(parsed, library):
    """The source folder a copyright file names for a library, or None.

    A paragraph giving a whole folder named as the library
    ("libdbusmenu-glib/*" for libdbusmenu-glib.so.4) is the only sign a file
    gives of where the library's own source lies: paths within a folder say
    nothing of what the folder holds."""
    if library is None or not stem(library):
        return None
    for p in parsed.all_files_paragraphs():
        for f in p.files:
            folder = f.removesuffix("/*")
            if folder != f and not re.search(r"[*?\\]", folder) and stem(folder) == stem(library):
                return folder
    return None


def covering(parsed, folder):
    """The paragraphs that govern some file of a folder: for each pattern
    within it ("folder/*" among them), the last paragraph to match it, as the
    last to match a file governs it; an earlier "Files: *" does not reach a
    folder a later paragraph names."""
    # A wildcard stands for a name only a wildcard matches: the folder's files
    # that no paragraph names one by one.
    paths = [re.sub(r"[*?]", "\0", f) for p in parsed.all_files_paragraphs()
             for f in p.files if f.startswith(folder + "/")]
    found = [parsed.find_files_paragraph(path) for path in paths]
    return list(dict.fromkeys(found))


def licence_of(copyright_text, libraries=()):
    """The licence of a package's libraries (their file names) as an SPDX
    expression, from the package's copyright file; "" where the file names
    none that can be read here, which the page words as a licence to be read
    in the file itself."""
    # Imported here: the page's notices (--npm) are collected with any python3,
    # while Debian installs python3-debian for its own interpreter alone.
    from debian import copyright as dep5
    try:
        parsed = dep5.Copyright(io.StringIO(copyright_text), strict=False)
        folders = [folder_of(parsed, lib) for lib in libraries]
        if folders and all(folders):
            chosen = [p for f in dict.fromkeys(folders) for p in covering(parsed, f)]
        elif parsed.header.license and parsed.header.license.synopsis.strip():
            # The header's licence is the whole work's.
            return expression(parsed.header.license.synopsis)
        else:
            # Where the file does not say which of its paragraphs cover the
            # library, every licence its files carry; the packaging's own
            # (debian/) is not part of what the library ships.
            chosen = [p for p in parsed.all_files_paragraphs() if not packaging(p)]
    except (dep5.Error, ValueError):
        # Not in the machine-readable form (or a pattern in it is not): the
        # licence its words name.
        return named_in_prose(copyright_text)
    licences = [expression(p.license.synopsis) for p in chosen
                if p.license is not None and p.license.synopsis.strip()]
    return joined(licences) if licences else ""


# Licence names as a prose copyright file writes them, with the SPDX name
# their version joins; a GNU licence is named only with its version.
PROSE_NAMES = [
    (r"GNU Affero General Public Licen[cs]e", "AGPL"),
    (r"GNU (?:Lesser|Library) General Public Licen[cs]e", "LGPL"),
    (r"GNU General Public Licen[cs]e", "GPL"),
    (r"Mozilla Public Licen[cs]e", "MPL"),
    (r"Apache Licen[cs]e", "Apache"),
    (r"MIT Licen[cs]e", "MIT"),
]
PROSE_NAME = re.compile("|".join(f"({n})" for n, _ in PROSE_NAMES), re.I)
# A sentence that puts something under a licence, not one that says where a
# licence's text lies or how the packaging is licensed.
GRANT = re.compile(r"\b(?:under|redistribute|licen[cs]ed|licen[cs]e (?:for|of))\b", re.I)
NOT_GRANT = re.compile(r"can be found|complete text|full text|\bpackaging\b|debian/", re.I)


def prose_licence(stem, words):
    """The SPDX name of a licence named in prose, from the words after its
    name up to the next name, or None without the version it needs."""
    if stem == "MIT":
        return "MIT"
    m = re.search(r"\bversion (\d+(?:\.\d+)?)|\(v(\d+(?:\.\d+)?)\b", words, re.I)
    if not m:
        return None
    version = m.group(1) or m.group(2)
    if stem in ("MPL", "Apache"):
        return f"{stem}-{version if '.' in version else version + '.0'}"
    later = re.search(r"any later version|or later", words[m.start():], re.I)
    return spdx(f"{stem}-{version}{'+' if later else ''}")


def named_in_prose(text):
    """The licence a copyright file outside the machine-readable format names
    for its work, as an SPDX expression, or "" where it names none in words
    read here.

    Such a file opens, by Debian's long custom, with the upstream work's
    licence; parts under other terms and the packaging's own follow it. So
    the first sentence granting a licence is the work's ("either A or B"
    being a choice)."""
    flat = " ".join(text.split())
    for sentence in re.split(r"(?<=[.!?])\s+", flat):
        if not GRANT.search(sentence) or NOT_GRANT.search(sentence):
            continue
        mentions = list(PROSE_NAME.finditer(sentence))
        found = []
        for i, m in enumerate(mentions):
            end = mentions[i + 1].start() if i + 1 < len(mentions) else len(sentence)
            stem = PROSE_NAMES[m.lastindex - 1][1]
            name = prose_licence(stem, sentence[m.end():end])
            if name and name not in found:
                found.append(name)
        if found:
            choice = len(found) > 1 and re.search(r"\beither\b", sentence, re.I)
            return (" OR " if choice else " AND ").join(found)
    return ""


def debian_notices(probe, extra):
    # Each package with the libraries of it the program loads; a path of a
    # header-only library names no library file.
    packages = {}
    for path, library in [(p, p) for p in needed_paths(probe)] + [(p, None) for p in extra]:
        package = owner(path)
        if package is not None:
            packages.setdefault(package, []).append(library)
    notices = []
    for package, libraries in packages.items():
        copyright_path = f"/usr/share/doc/{package}/copyright"
        if not os.path.isfile(copyright_path):
            sys.exit(f"collect notices: {package} has no copyright file")
        text = open(copyright_path, encoding="utf-8", errors="replace").read()
        version = run("dpkg-query", "-W", "-f=${Version}", package).strip()
        notices.append({"name": package, "version": version,
                        "licence": licence_of(text, libraries), "text": text})
    return notices


def write_json(path, notices):
    data = json.dumps(notices, indent=2, ensure_ascii=False) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(data)
    return data


def main():
    if sys.argv[1] == "--npm":
        lockfile, modules, out_json = sys.argv[2:5]
        write_json(out_json, npm_notices(lockfile, modules))
        return
    out_cpp, out_json, npm_json, probe = sys.argv[1:5]
    with open(npm_json, encoding="utf-8") as f:
        notices = json.load(f) + debian_notices(probe, sys.argv[5:])
    notices.sort(key=lambda n: n["name"].lower())
    data = write_json(out_json, notices)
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
