#!/usr/bin/env python3
"""Makes the widget program's three TTF files from the npm font packages.

Run widgets/kit/fonts/make-fonts (it installs the packages first); the results
are committed under widgets/kit/resources/Fonts so the build needs no npm.
The npm packages ship WOFF2 subsets per script; each face merges its latin and
latin-ext subsets into one font. Archivo Expanded Bold is the variable Archivo
fixed at weight 700 and width 125.
"""
import os
import sys
import tempfile

from fontTools.merge import Merger
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

HERE = os.path.dirname(os.path.abspath(__file__))
MODULES = os.path.join(HERE, "node_modules")
OUT = os.path.join(HERE, "..", "resources", "Fonts")
SUBSETS = ("latin", "latin-ext")


def load(path, axes=None):
    font = TTFont(path)
    if axes:
        font = instancer.instantiateVariableFont(font, axes, updateFontNames=False)
    font.flavor = None
    return font


def merge(fonts):
    # The merger reads files, so the loaded subsets go through plain TTFs.
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, font in enumerate(fonts):
            path = os.path.join(tmp, f"{i}.ttf")
            font.save(path)
            paths.append(path)
        return Merger().merge(paths)


def rename(font, family, style, postscript):
    full = f"{family} {style}"
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (16, 17, 21, 22, 25):
            names.removeNames(nameID=record.nameID)
    for name_id, text in ((1, family), (2, style), (3, f"{postscript};tarnbrook"),
                          (4, full), (6, postscript)):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)


def make(out_name, sources, family, style, weight, width_class, axes=None):
    font = merge([load(path, axes) for path in sources])
    rename(font, family, style, out_name)
    os2 = font["OS/2"]
    os2.usWeightClass = weight
    os2.usWidthClass = width_class
    bold = weight >= 700
    os2.fsSelection = (os2.fsSelection & ~0b1100001) | (0b100000 if bold else 0b1000000)
    font["head"].macStyle = 1 if bold else 0
    font.save(os.path.join(OUT, out_name + ".ttf"))


def main():
    os.makedirs(OUT, exist_ok=True)
    archivo = os.path.join(MODULES, "@fontsource-variable", "archivo", "files")
    plex = os.path.join(MODULES, "@fontsource", "ibm-plex-mono", "files")
    make("ArchivoExpanded-Bold",
         [os.path.join(archivo, f"archivo-{s}-wdth-normal.woff2") for s in SUBSETS],
         "Archivo Expanded", "Bold", 700, 7, axes={"wght": 700, "wdth": 125})
    for weight, style in ((400, "Regular"), (500, "Medium")):
        make(f"IBMPlexMono-{style}",
             [os.path.join(plex, f"ibm-plex-mono-{s}-{weight}-normal.woff2") for s in SUBSETS],
             "IBM Plex Mono", style, weight, 5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
