#!/usr/bin/env python3
"""The add-on the way Kodi's users get it: a repository made by scripts/package --kodi-repository
(scripts/kodi_repository.py), served over HTTP on loopback. Real Kodi (this machine's, or the Kodi
of a Debian system folder with --kodi-system) installs the repository add-on from its zip, then
pvr.zarvo.tv from the repository, which lists the channels of the stand-in; a higher version
published into the same folder is what Kodi then updates the add-on to, by itself."""

import argparse
import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kodi_harness import (Emulator, HarnessError, Kodi, KODI_BINARY, YES_NO_DIALOG,  # noqa: E402
                          kodi_in_system, kodi_zip, wait_for)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ADDON_ID = "pvr.zarvo.tv"
REPOSITORY_ID = "repository.zarvo.tv"


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        print(("ok      " if ok else "FAILED  ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok


def variant(zip_path, out_path, platform=None, version=None):
    """The same add-on as another release would carry it: its addon.xml names the next patch
    version (or `version`), and `platform` instead of its own. Returns the version."""
    with zipfile.ZipFile(zip_path) as z, zipfile.ZipFile(out_path, "w", zipfile.ZIP_DEFLATED) as out:
        for info in z.infolist():
            data = z.read(info)
            if info.filename == ADDON_ID + "/addon.xml":
                text = data.decode("utf-8")
                match = re.search(r'(<addon\b[^>]*\sversion=")([0-9]+)\.([0-9]+)\.([0-9]+)"', text)
                version = version or "%s.%s.%d" % (match.group(2), match.group(3),
                                                   int(match.group(4)) + 1)
                text = text[:match.start()] + match.group(1) + version + '"' + text[match.end():]
                if platform:
                    text = re.sub(r"<platform>[^<]*</platform>", "<platform>%s</platform>" % platform,
                                  text)
                data = text.encode("utf-8")
            out.writestr(info, data)
    return version


def publish(folder, url, *zips):
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "kodi_repository.py"),
                    "--dir", folder, "--url", url,
                    "--icon", os.path.join(ROOT, "addon", "pvr.zarvo.tv", "icon.png"),
                    "--license", os.path.join(ROOT, "LICENSE")] + list(zips),
                   check=True, stdout=subprocess.DEVNULL)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    requests = []

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        QuietHandler.requests.append(self.path)


def answer_yes(kodi):
    """InstallAddon asks yes or no, with No focused."""
    if kodi.current_window()["id"] != YES_NO_DIALOG:
        return False
    kodi.rpc("Input.Left")
    kodi.rpc("Input.Select")
    return True


def offered(kodi):
    """Whether Kodi has read the add-on from the repository (not only asked for its index)."""
    reply = kodi.rpc("Addons.GetAddons", {"installed": False, "type": "kodi.pvrclient"})
    return any(a["addonid"] == ADDON_ID for a in reply.get("addons", []))


def tv_channels(kodi):
    """Kodi's TV channels; none while the add-on or Kodi's PVR manager is still starting."""
    try:
        return kodi.rpc("PVR.GetChannels", {"channelgroupid": "alltv"}).get("channels", [])
    except HarnessError:
        return []


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True, help="the project's build folder")
    parser.add_argument("--work-dir", help="where the repository and Kodi's home go")
    parser.add_argument("--zip", help="the add-on zip (default: make it with the kodi-zip target)")
    parser.add_argument("--kodi-system", help="run the Kodi of this Debian system folder (made by "
                        "scripts/debian-system), chrooted, instead of this machine's")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    work = os.path.abspath(args.work_dir or os.path.join(build, "tests", "kodi", "kodi_repository"))
    zip_path = kodi_zip(build, args.zip)
    shutil.rmtree(work, ignore_errors=True)
    repository = os.path.join(work, "repository")
    os.makedirs(repository)
    command = ([KODI_BINARY] if not args.kodi_system
               else kodi_in_system(os.path.abspath(args.kodi_system), work))

    c = Checks()
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=repository))
    url = "http://127.0.0.1:%d" % server.server_address[1]
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    # Beside it, a higher version for another architecture, which this Kodi must pass over.
    other = "linux-armv7" if "x86_64" in os.path.basename(zip_path) else "linux-x86_64"
    decoy = os.path.join(work, "other-architecture.zip")
    variant(zip_path, decoy, platform=other, version="99.0.0")
    publish(repository, url, decoy, zip_path)
    with zipfile.ZipFile(zip_path) as z:
        first = re.search(r'<addon\b[^>]*\sversion="([^"]+)"',
                          z.read(ADDON_ID + "/addon.xml").decode()).group(1)
    repo_zips = os.listdir(os.path.join(repository, REPOSITORY_ID))
    c.check(len(repo_zips) == 1, "the repository add-on's zip: %s" % repo_zips)

    emulator = [os.path.join(build, "bin", "zarvo-emulator"), "--synthetic"]
    with Emulator(*emulator) as emu:
        # Kodi installs updates by itself (its default), and says nothing about them.
        kodi = Kodi(os.path.join(work, "kodi"), command=command,
                    env={"ZARVO_API_URL": emu.url, "ZARVO_SITE_URL": emu.url},
                    gui_settings={"general.addonupdates": 0})
        try:
            kodi.install_addon_zip(os.path.join(repository, REPOSITORY_ID, repo_zips[0]))
            kodi.install_builtin_runner()
            kodi.seed_settings(ADDON_ID, {"login": emu.login, "password": emu.password})
            kodi.start()
            kodi.enable_addon(REPOSITORY_ID)
            kodi.enable_addon("script.zarvo.builtin")
            c.check(kodi.addon_version(REPOSITORY_ID) is not None,
                    "Kodi takes the repository add-on from its zip")

            kodi.run_builtin("UpdateAddonRepos")
            wait_for(lambda: offered(kodi), 120, "Kodi to offer %s from the repository" % ADDON_ID)
            kodi.run_builtin("InstallAddon(%s)" % ADDON_ID)
            wait_for(lambda: answer_yes(kodi) or kodi.addon_version(ADDON_ID), 120,
                     "Kodi to ask whether to install %s" % ADDON_ID)
            installed = wait_for(lambda: kodi.addon_version(ADDON_ID), 120,
                                 "%s to be installed from the repository" % ADDON_ID)
            c.check(installed == first, "%s %s installed from the repository (%s)"
                    % (ADDON_ID, installed, url))
            downloaded = [p for p in QuietHandler.requests if p.endswith(".zip")]
            c.check(downloaded and not any(other in p for p in downloaded),
                    "Kodi fetched the zip of its own architecture, not the higher version for %s: %s"
                    % (other, downloaded))
            kodi.enable_addon(ADDON_ID)
            channels = wait_for(lambda: tv_channels(kodi), 120, "the installed add-on's channels")
            c.check(len(channels) == len([i for i in emu.channels() if i <= 1000]),
                    "the installed add-on lists the stand-in's %d TV channels" % len(channels))

            newer_zip = os.path.join(work, "next-release.zip")
            newer = variant(zip_path, newer_zip)
            publish(repository, url, newer_zip)
            kodi.run_builtin("UpdateAddonRepos")
            updated = wait_for(lambda: kodi.addon_version(ADDON_ID) == newer, 180,
                               "Kodi to update %s to %s" % (ADDON_ID, newer))
            c.check(updated, "Kodi updates %s from %s to %s, published into the same folder"
                    % (ADDON_ID, first, newer))
            channels = wait_for(lambda: tv_channels(kodi), 120, "the channels after the update")
            c.check(bool(channels), "the updated add-on lists the channels (%d)" % len(channels))
        except (HarnessError, OSError, subprocess.SubprocessError) as e:
            c.check(False, "the run went through: %s" % e)
        finally:
            code = kodi.quit()
            server.shutdown()
        c.check(code == 0, "Kodi exits cleanly (exit code %s)" % code)
    if c.failures:
        print("%d check(s) failed; Kodi's home and log: %s" % (len(c.failures), kodi.work_dir))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
