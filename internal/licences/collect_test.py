#!/usr/bin/env python3
"""The licence named for a Debian copyright file, in the shapes the shipped
packages use."""
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import collect  # noqa: E402

HEADER = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"


def fixture(name):
    with open(os.path.join(here, "testdata", name), encoding="utf-8") as f:
        return f.read()


class LicenceOf(unittest.TestCase):
    def test_a_library_in_a_folder_of_its_own(self):
        # "Files: *" covers the rest of the tree; a later paragraph names the
        # libraries' folders, and one a file within one of them. A library
        # the file names no folder of leaves every licence standing.
        text = fixture("folders.copyright")
        lgpl = "LGPL-2.1-only OR LGPL-3.0-only"
        every = f"GPL-3.0-only AND ({lgpl}) AND MIT"
        cases = [
            (["/usr/lib/libpanelmenu-glib.so.4"], f"({lgpl}) AND MIT"),
            # Named in the same paragraph, without the glib folder's own file.
            (["/usr/lib/libpanelmenu-gtk3.so.4"], lgpl),
            (["/usr/lib/libpanelmenu-glib.so.4", "/usr/lib/libpanelmenu-gtk3.so.4"],
             f"({lgpl}) AND MIT"),
            (["/usr/lib/libpanelmenu-glib.so.4", "/usr/lib/libpanelmenu.so.1"], every),
            ([None], every),
            ([], every),
        ]
        for libraries, want in cases:
            with self.subTest(libraries):
                self.assertEqual(collect.licence_of(text, libraries), want)

    def test_a_library_the_file_gives_no_folder(self):
        # The file names files one by one, with or without a "Files: *" for
        # the rest: every licence of the work's files, once each ("A or B"
        # and "B or A" alike), and none of the packaging's own.
        cases = [
            ("split.copyright", "/usr/lib/libsplit.so.1",
             "(LGPL-2.1-only OR LGPL-3.0-only OR GPL-3.0-only) AND GPL-3.0-only"
             " AND (LGPL-3.0-only OR LGPL-2.1-only) AND BSD-2-Clause"),
            ("rest.copyright", "/usr/lib/librenderkit-4.1.so.0",
             "BSD-2-Clause AND (AFL-2.0 OR LGPL-2.0-or-later) AND LGPL-2.0-or-later"
             " AND LGPL-2.1-only AND GPL-2.0-or-later AND (LGPL-2.1-or-later OR MPL-1.1)"),
        ]
        for name, library, want in cases:
            with self.subTest(name):
                self.assertEqual(collect.licence_of(fixture(name), [library]), want)

    def test_shapes(self):
        folder = "/usr/lib/libfoo.so.1"
        cases = [
            ("every file under one licence, paragraph by paragraph", [],
             HEADER + "\nFiles: src/*\nCopyright: A\nLicense: GPL-3\n"
             "\nFiles: tests/*\nCopyright: A\nLicense: GPL-3\n"
             "\nFiles: debian/*\nCopyright: B\nLicense: GPL-2+\n",
             "GPL-3.0-only"),
            ("the licences of every file, each licence once", [],
             HEADER + "\nFiles: *\nCopyright: A\nLicense: LGPL-2+ and Expat\n"
             "\nFiles: src/x.c\nCopyright: A\nLicense: BSD-3-clause and Expat\n",
             "LGPL-2.0-or-later AND MIT AND BSD-3-Clause"),
            ("a choice beside a licence both must keep", [],
             HEADER + "\nFiles: *\nCopyright: A\nLicense: GPL-2+ or LGPL-2.1+ and MPL-1.1\n"
             "\nFiles: src/x.c\nCopyright: A\nLicense: MPL-1.1\n",
             "(GPL-2.0-or-later OR LGPL-2.1-or-later AND MPL-1.1) AND MPL-1.1"),
            ("an exception in prose", [],
             HEADER + "\nFiles: *\nCopyright: A\nLicense: Expat with embedded exception\n",
             "MIT"),
            ("the header's licence for the whole work", [],
             HEADER + "License: GPL-2+\n\nFiles: *\nCopyright: B\nLicense: GPL-2+\n"
             "\nFiles: src/x.c\nCopyright: B\nLicense: Expat\n",
             "GPL-2.0-or-later"),
            ("the library's folder before the header's whole work", [folder],
             HEADER + "License: GPL-3\n\nFiles: *\nCopyright: A\nLicense: GPL-3\n"
             "\nFiles: foo/*\nCopyright: A\nLicense: LGPL-3\n",
             "LGPL-3.0-only"),
            # The last paragraph matching a file governs it.
            ("a file of the folder a later paragraph takes back", [folder],
             HEADER + "\nFiles: *\nCopyright: A\nLicense: GPL-3\n"
             "\nFiles: foo/a.c\nCopyright: A\nLicense: Expat\n"
             "\nFiles: foo/*\nCopyright: A\nLicense: LGPL-2.1\n",
             "LGPL-2.1-only"),
            ("a folder a later \"Files: *\" takes back", [folder],
             HEADER + "\nFiles: foo/*\nCopyright: A\nLicense: LGPL-2.1\n"
             "\nFiles: *\nCopyright: A\nLicense: GPL-3\n",
             "GPL-3.0-only"),
            ("a file of the folder by a wildcard", [folder],
             HEADER + "\nFiles: foo/*\nCopyright: A\nLicense: LGPL-2.1\n"
             "\nFiles: foo/*.xml\nCopyright: A\nLicense: Expat\n",
             "LGPL-2.1-only AND MIT"),
            # None named: the page says the licence is in the file.
            ("only the packaging's licence", [],
             HEADER + "\nFiles: debian/*\nCopyright: B\nLicense: GPL-2+\n",
             ""),
            ("the format's header on a file its reader refuses", [],
             HEADER + "\nFiles: *\nCopyright: A\nLicense: LGPL-2+\n"
             "\nCopyright:\n\n    This package is free software.\n",
             ""),
        ]
        for name, libraries, text, want in cases:
            with self.subTest(name):
                self.assertEqual(collect.licence_of(text, libraries), want)


class LicenceInProse(unittest.TestCase):
    """A copyright file outside the machine-readable form: the licence its
    first granting sentence names, whatever its parts and packaging are under
    after it."""

    def test_files_in_the_shapes_packages_write(self):
        cases = [
            ("prose.copyright", "LGPL-2.1-or-later"),
            # A notice for some files in words that name no licence, then
            # the work's choice of two.
            ("choice.copyright", "LGPL-2.1-only OR MPL-1.1"),
            # MIT by name; files under another notice and the packaging's
            # GPL after it.
            ("parts.copyright", "MIT"),
            # The compiler's licence first (its runtime's exception only adds
            # permissions); the manuals' after it.
            ("runtime.copyright", "GPL-3.0-or-later"),
        ]
        for name, want in cases:
            with self.subTest(name):
                self.assertEqual(collect.licence_of(fixture(name), ["/usr/lib/libx.so.1"]), want)

    def test_sentences(self):
        gnu = ("This library is free software; you can redistribute it under the terms of"
               " the GNU {name} as published by the Free Software Foundation; {version}.")
        cases = [
            ("only the version given",
             gnu.format(name="General Public License", version="version 2 of the License"),
             "GPL-2.0-only"),
            ("the Library GPL, or later",
             gnu.format(name="Library General Public License",
                        version="either version 2 of the License, or (at your option) any"
                                " later version"),
             "LGPL-2.0-or-later"),
            ("the Affero GPL",
             gnu.format(name="Affero General Public License", version="version 3, or later"),
             "AGPL-3.0-or-later"),
            ("a licence for the work",
             "The overall license for libfoo is the GNU Lesser General Public License,\n"
             "version 2.1 (or, at your option, any later version); see COPYING.LIB.\n"
             "\n * Copyright A; 3-clause BSD: des.c\n",
             "LGPL-2.1-or-later"),
            ("a version in brackets", "Licensed under the GNU General Public License (v3 or later).",
             "GPL-3.0-or-later"),
            ("Apache's", "Licensed under the Apache License, Version 2.0 (the \"License\").",
             "Apache-2.0"),
            ("the packaging's licence before the work's",
             "The Debian packaging is licensed under the GNU General Public License,"
             " version 2 or later.\n\n" +
             gnu.format(name="Lesser General Public License", version="version 3 of the License"),
             "LGPL-3.0-only"),
            ("where a licence's text lies, and a licence with no version",
             "On Debian systems, the complete text of the GNU General Public License version 2"
             " can be found in /usr/share/common-licenses/GPL-2.\n"
             "The packaging is under the GPL.\nThis work is licensed under the GNU GPL.\n",
             ""),
            ("a licence in words that name none",
             "Permission to use, copy, modify, and distribute this software for any purpose"
             " with or without fee is hereby granted.\n",
             ""),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(collect.licence_of(text, []), want)


if __name__ == "__main__":
    unittest.main()
