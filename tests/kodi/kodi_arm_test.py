#!/usr/bin/env python3
"""An ARM zip in the real Kodi of an ARM Debian system (made by scripts/debian-system, run under
qemu-user): the zip installed into a fresh home as "Install from zip file" does, the stand-in on
this machine as the service, and Kodi lists the stand-in's channels, its groups in the service's
order with the favourites first, and the first channel's guide. No playback: decoding video
under an emulator says nothing about the add-on."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kodi_harness import Emulator, HarnessError, Kodi, kodi_in_system, wait_for  # noqa: E402

ADDON_ID = "pvr.zarvo.tv"
FAVOURITES = "Избранное"
# An emulated Kodi is slow: one generous deadline for each step.
STUCK = 300


def rpc_or_nothing(kodi, method, params):
    try:
        return kodi.rpc(method, params, timeout=STUCK)
    except HarnessError:
        return {}  # Kodi's PVR manager is still starting


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True, help="the project's build for this machine "
                        "(its stand-in)")
    parser.add_argument("--zip", required=True, help="the ARM Kodi zip")
    parser.add_argument("--kodi-system", required=True, help="the ARM Debian system folder")
    parser.add_argument("--work-dir", required=True, help="where Kodi's home goes")
    args = parser.parse_args()
    work = os.path.abspath(args.work_dir)
    failures = []

    def check(ok, what):
        print(("ok      " if ok else "FAILED  ") + what, flush=True)
        if not ok:
            failures.append(what)

    command = kodi_in_system(os.path.abspath(args.kodi_system), work)
    with Emulator(os.path.join(os.path.abspath(args.build_dir), "bin", "zarvo-emulator"),
                  "--synthetic") as emu:
        kodi = Kodi(work, env={"ZARVO_API_URL": emu.url, "ZARVO_SITE_URL": emu.url},
                    command=command)
        try:
            kodi.install_addon_zip(args.zip)
            kodi.seed_settings(ADDON_ID, {"login": emu.login, "password": emu.password})
            kodi.start(timeout=STUCK)
            version = kodi.rpc("Application.GetProperties", {"properties": ["version"]})["version"]
            print("  Kodi %(major)d.%(minor)d under qemu-user" % version, flush=True)
            kodi.enable_addon(ADDON_ID)
            expected = emu.channels()
            tv = {cid: v for cid, v in expected.items() if cid <= 1000}
            got = wait_for(lambda: rpc_or_nothing(kodi, "PVR.GetChannels", {
                "channelgroupid": "alltv", "properties": ["uniqueid"]}).get("channels"),
                STUCK, "the TV channels", interval=1)
            check({c["uniqueid"]: c["label"] for c in got} == {cid: v[0] for cid, v in tv.items()},
                  "the TV channels are the stand-in's (%d)" % len(tv))
            groups = [g["label"] for g in rpc_or_nothing(kodi, "PVR.GetChannelGroups", {
                "channeltype": "tv"}).get("channelgroups", []) if g["label"] != "All channels"]
            order = []
            for cid in sorted(tv):
                order += [g for g in expected[cid][2] if g not in order]
            check(groups == [FAVOURITES] + order, "the TV groups, in the service's order after %s: %s"
                  % (FAVOURITES, ", ".join(groups)))
            first = got[0]["channelid"]
            guide = wait_for(lambda: rpc_or_nothing(kodi, "PVR.GetBroadcasts", {
                "channelid": first}).get("broadcasts"), STUCK, "the first channel's guide",
                interval=1)
            check(bool(guide), "the first channel's guide (%d programmes)" % len(guide))
        except (HarnessError, OSError) as e:
            check(False, "the run went through: %s" % e)
        finally:
            code = kodi.quit(timeout=STUCK)
        log = kodi.log_text()
        check("Failed to create add-on" not in log and "not compatible" not in log,
              "Kodi's log has no failure to load the add-on")
        print("  Kodi's exit code: %s" % code, flush=True)
    if failures:
        print("%d check(s) failed; Kodi's home and log: %s" % (len(failures), work))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
