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
            ("only the packaging's licence", [],
             HEADER + "\nFiles: debian/*\nCopyright: B\nLicense: GPL-2+\n",
             "NOASSERTION"),
            ("not in the machine-readable form", [folder], fixture("prose.copyright"),
             "NOASSERTION"),
            ("the format's header on a file its reader refuses", [],
             HEADER + "\nFiles: *\nCopyright: A\nLicense: LGPL-2+\n"
             "\nCopyright:\n\n    This package is free software.\n",
             "NOASSERTION"),
        ]
        for name, libraries, text, want in cases:
            with self.subTest(name):
                self.assertEqual(collect.licence_of(text, libraries), want)


if __name__ == "__main__":
    unittest.main()
