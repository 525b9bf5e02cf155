#!/usr/bin/env python3
"""The documentation the package installs agrees with the code.

docs_test.py SOURCE_DIR VERSION
"""
import pathlib
import re
import sys
import unittest
import xml.etree.ElementTree as ET

SOURCE = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
VERSION = sys.argv[2] if len(sys.argv) > 2 else None
APP_ID = "com.vornet.VornetCam"

# platform::GetProfileInt("FTP", "UploadInterval", ...), ProfileIntInRange(...),
# WriteProfileString(...): a literal section and key, in that order.
KEY_CALL = re.compile(r'\b(?:GetProfile|WriteProfile)(?:Int|String)\(\s*"([^"]+)",\s*"([^"]+)"'
                      r'|\bProfileIntInRange\(\s*"([^"]+)",\s*"([^"]+)"')
# A line of the settings table (src/settings/Settings.cpp): section, key and
# the dialog that edits it.
DECLARATION = re.compile(r'^\s*(?:\w+(?:<[^(]*>)?\(|\{)\s*"([^"]+)",\s*"([^"]+)",\s*(?:Setup|AdvancedUpload|None)\b',
                         re.MULTILINE)


def keys_in_code():
    keys = set()
    for path in (SOURCE / "src").rglob("*.cpp"):
        for m in KEY_CALL.finditer(path.read_text(encoding="utf-8")):
            section, key = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
            keys.add((section, key))
        for m in DECLARATION.finditer(path.read_text(encoding="utf-8")):
            keys.add((m.group(1), m.group(2)))
    return keys


def keys_in_manual():
    """(section, key) for every key a section of vornetcam.ini(5) describes."""
    keys, section, after_tp = set(), None, False
    for line in (SOURCE / "data/man/vornetcam.ini.5").read_text(encoding="utf-8").splitlines():
        m = re.match(r'\.SH "\[(.+)\] SECTION"', line)
        if m:
            section = m.group(1)
        elif line.startswith(".SH"):
            section = None
        elif line == ".TP":
            after_tp = True
            continue
        elif after_tp and section and line.startswith(".B "):
            keys.add((section, line[3:].replace("\\-", "-")))
        after_tp = False
    return keys


def keys_in_example():
    """(section, key) for every key in the example, set or shown commented out."""
    keys, section = set(), None
    for line in (SOURCE / "data/examples/vornetcam.ini").read_text(encoding="utf-8").splitlines():
        m = re.match(r"\[(.+)\]$", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r";?([A-Za-z][A-Za-z ]*)=", line)
        if m and section:
            keys.add((section, m.group(1)))
    return keys


class SettingsKeys(unittest.TestCase):
    def test_the_scan_finds_the_settings(self):
        # Guards the pattern itself: a scan that finds nothing checks nothing.
        code = keys_in_code()
        for known in [("Grabber", "JPEG Quality"), ("FTP", "UploadInterval"), ("Grabber", "DeviceId")]:
            self.assertIn(known, code)

    def test_every_key_is_in_the_manual_page_under_its_section(self):
        missing = sorted(keys_in_code() - keys_in_manual())
        self.assertEqual(missing, [], "keys the code reads that vornetcam.ini(5) does not describe")

    def test_every_key_is_in_the_example(self):
        missing = sorted(keys_in_code() - keys_in_example())
        self.assertEqual(missing, [], "keys the code reads that data/examples/vornetcam.ini lacks")

    def test_nothing_documented_that_the_code_does_not_read(self):
        stale = sorted((keys_in_manual() | keys_in_example()) - keys_in_code())
        self.assertEqual(stale, [], "keys documented but never read")


@unittest.skipUnless(VERSION, "no version given")
class Version(unittest.TestCase):
    def test_manual_pages_name_the_version(self):
        for page in (SOURCE / "data/man").iterdir():
            th = next(l for l in page.read_text(encoding="utf-8").splitlines() if l.startswith(".TH "))
            self.assertIn(f'"vornetcam {VERSION}"', th, page.name)

    def test_the_newest_release_is_this_version(self):
        root = ET.parse(SOURCE / f"data/{APP_ID}.metainfo.xml").getroot()
        newest = root.find("releases/release")
        self.assertEqual(newest.get("version"), VERSION)
        changelog = (SOURCE / "packaging/debian/changelog").read_text(encoding="utf-8")
        self.assertTrue(changelog.startswith(f"vornetcam ({VERSION})"), "packaging/debian/changelog")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
