#!/usr/bin/env python3
"""The Kodi add-on's files as built, without Kodi: the descriptor as Kodi's add-on pages and
repository checks read it, every setting of the XBMC 13 add-on offered in Kodi too, and the zap
benchmark's reading of Player.Time.
usage: kodi_files_test.py BUILD_DIR"""

import os
import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kodi_zap import SteadySecond, label_seconds  # noqa: E402

BUILD = None
XBMC_TO_KODI_TYPE = {"text": "string", "bool": "boolean", "enum": "integer"}


def strings_of(po):
    with open(po, encoding="utf-8") as f:
        return {int(n): s for n, s in re.findall(r'msgctxt "#(\d+)"\nmsgid "([^"]*)"', f.read())}


class Descriptor(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(BUILD, "kodi", "addons", "pvr.zarvo.tv")
        self.addon = ET.parse(os.path.join(self.folder, "addon.xml")).getroot()
        self.meta = self.addon.find("extension[@point='xbmc.addon.metadata']")

    def test_names_what_kodi_pages_and_repositories_ask(self):
        xbmc = ET.parse(os.path.join(BUILD, "pvr.zarvo.tv", "addon.xml")).getroot()
        self.assertEqual(self.addon.get("id"), "pvr.zarvo.tv")
        self.assertRegex(self.addon.get("version"), r"^\d+\.\d+\.\d+$")
        self.assertEqual(self.addon.get("version"), xbmc.get("version"),
                         "both add-ons carry the project's one version")
        for tag in ("summary", "description"):
            self.assertEqual(sorted(e.get("lang") for e in self.meta.findall(tag)),
                             ["en_GB", "ru_RU"], tag)
            self.assertTrue(all((e.text or "").strip() for e in self.meta.findall(tag)), tag)
        for tag in ("license", "website", "source", "forum", "platform"):
            self.assertTrue((self.meta.findtext(tag) or "").strip(), tag)
        for tag in ("website", "source", "forum"):
            self.assertRegex(self.meta.findtext(tag), r"^https?://[^/\s]+", tag)
        icon = os.path.join(self.folder, self.meta.findtext("assets/icon"))
        with open(icon, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertIn(struct.unpack(">II", head[16:24]), [(256, 256), (512, 512)])
        library = self.addon.find("extension[@point='kodi.pvrclient']").get("library_linux")
        self.assertTrue(os.path.isfile(os.path.join(self.folder, library)), library)

    def test_every_xbmc_setting_is_offered_in_kodi_with_its_labels(self):
        xbmc = ET.parse(os.path.join(ROOT, "addon", "pvr.zarvo.tv", "resources",
                                     "settings.xml")).getroot()
        kodi = ET.parse(os.path.join(self.folder, "resources", "settings.xml")).getroot()
        offered = {s.get("id"): s for s in kodi.iter("setting")}
        texts = [strings_of(os.path.join(self.folder, "resources", "language",
                                         "resource.language.%s" % lang, "strings.po"))
                 for lang in ("en_gb", "ru_ru")]
        for setting in xbmc.iter("setting"):
            name = setting.get("id")
            self.assertIn(name, offered, "the XBMC add-on's setting %s" % name)
            self.assertEqual(offered[name].get("type"), XBMC_TO_KODI_TYPE[setting.get("type")], name)
            if setting.get("type") == "enum":
                options = [o.text for o in offered[name].iter("option")]
                self.assertEqual(options, [str(i) for i in range(len(setting.get("lvalues")
                                                                     .split("|")))], name)
                self.assertEqual(offered[name].findtext("default"), setting.get("default"), name)
        for s in offered.values():
            for label in [s.get("label"), s.get("help")] + [o.get("label") for o in s.iter("option")]:
                for strings in texts:
                    self.assertIn(int(label), strings, "label %s of %s" % (label, s.get("id")))


class PlayerTime(unittest.TestCase):
    def test_labels_with_their_sign(self):
        for label, seconds in (("00:01", 1), ("-00:01", -1), ("\u221200:01", -1), ("1:02:03", 3723),
                               ("", None), ("--:--", None)):
            self.assertEqual(label_seconds(label), seconds, label)

    def test_the_steady_second_not_the_passing_one(self):
        # (s after the open, Player.Time), as Kodi shows a new stream: a 1 s that passes, then
        # its resync, then 1 s for good.
        readings = [(0.2, None), (0.5, 0), (1.10, 1), (1.15, -1), (1.6, 0), (2.4, 1), (2.9, 1),
                    (3.4, 2), (3.95, 2), (4.5, 3)]
        steady = SteadySecond()
        found = [steady.read(at, seconds) for at, seconds in readings]
        self.assertEqual([f for f in found if f is not None][0], 2.4)
        self.assertIsNone(found[readings.index((3.4, 2))], "held for 1.5 s before it counts")

    def test_an_old_channels_time_is_no_start(self):
        steady = SteadySecond()
        for at, seconds in ((0.0, 7), (0.1, 0), (0.2, 8), (0.3, 0), (0.9, 1), (2.0, 2), (2.5, 3)):
            found = steady.read(at, seconds)
        self.assertEqual(found, 0.9)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
