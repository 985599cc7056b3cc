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


class LicenceOf(unittest.TestCase):
    def test_a_work_whose_files_carry_their_own_licences(self):
        # No "Files: *" and no licence in the header: every licence of the
        # work's files, once each ("A or B" and "B or A" alike), and none of
        # the packaging's own.
        with open(os.path.join(here, "testdata", "split.copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(
            collect.licence_of(text),
            "(LGPL-2.1-only OR LGPL-3.0-only OR GPL-3.0-only) AND GPL-3.0-only"
            " AND (LGPL-3.0-only OR LGPL-2.1-only) AND BSD-2-Clause")

    def test_shapes(self):
        cases = [
            ("every file under one licence, paragraph by paragraph",
             HEADER + "\nFiles: src/*\nCopyright: A\nLicense: GPL-3\n"
             "\nFiles: tests/*\nCopyright: A\nLicense: GPL-3\n"
             "\nFiles: debian/*\nCopyright: B\nLicense: GPL-2+\n",
             "GPL-3.0-only"),
            ("the licence of every file",
             HEADER + "\nFiles: *\nCopyright: A\nLicense: LGPL-2+ and Expat\n"
             "\nFiles: src/x.c\nCopyright: A\nLicense: BSD-3-clause\n",
             "LGPL-2.0-or-later AND MIT"),
            ("a choice for every file",
             HEADER + "\nFiles: *\nCopyright: A\nLicense: LGPL-2.1 or LGPL-3\n",
             "LGPL-2.1-only OR LGPL-3.0-only"),
            ("an exception in prose",
             HEADER + "\nFiles: *\nCopyright: A\nLicense: Expat with embedded exception\n",
             "MIT"),
            ("the header's licence for the whole work",
             HEADER + "License: GPL-2+\n\nFiles: debian/*\nCopyright: B\nLicense: GPL-2+\n",
             "GPL-2.0-or-later"),
            ("only the packaging's licence",
             HEADER + "\nFiles: debian/*\nCopyright: B\nLicense: GPL-2+\n",
             "NOASSERTION"),
            ("no machine-readable form",
             "This package was debianized by someone.\n\nLicense: LGPL-2.1\n",
             "NOASSERTION"),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(collect.licence_of(text), want)


if __name__ == "__main__":
    unittest.main()
