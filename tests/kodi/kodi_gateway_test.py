#!/usr/bin/env python3
"""Kodi's IPTV client (pvr.iptvsimple) on `pvr-host serve --tuners 1`, the way a household with a
one-stream account uses it: the gateway's playlist and guide, a channel played, then four channel
ups, each of which must play the next channel for good on the client's only tuner, with no
request refused."""

import argparse
import os
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench"))
from kodi_harness import (Emulator, HarnessError, Kodi, STUCK, free_port,  # noqa: E402
                          settings_xml, stop_process, wait_for)
from kodi_zap import playing, tv_channels, wait_played  # noqa: E402

IPTV = "pvr.iptvsimple"
UPS = 4


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=STUCK) as reply:
            return reply.read()
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True, help="the project's build folder")
    parser.add_argument("--work-dir", help="where Kodi's home and the logs go")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    work = os.path.abspath(args.work_dir or os.path.join(build, "tests", "kodi", "kodi_gateway"))
    os.makedirs(work, exist_ok=True)
    failures = []

    def check(ok, what):
        print(("ok      " if ok else "FAILED  ") + what, flush=True)
        if not ok:
            failures.append(what)

    emulator = [os.path.join(build, "bin", "zarvo-emulator"), "--radio", "0", "--clip-folder",
                os.path.join(work, "stand_in_clips")]
    gateway_log = os.path.join(work, "serve.log")
    with Emulator(*emulator) as emu, open(gateway_log, "w") as log:
        url = "http://127.0.0.1:%d" % free_port()
        serve = subprocess.Popen(
            [os.path.join(build, "bin", "pvr-host"), "--login", emu.login, "serve", "--listen",
             url[len("http://"):], "--tuners", "1", "--guide-days", "1"],
            env=dict(os.environ, ZARVO_API_URL=emu.url, ZARVO_SITE_URL=emu.url,
                     ZARVO_PASSWORD=emu.password), stdout=subprocess.DEVNULL, stderr=log)
        kodi = Kodi(os.path.join(work, "home"))
        try:
            wait_for(lambda: b"<programme " in (fetch(url + "/epg.xml") or b""), STUCK,
                     "the gateway's guide")
            values = {"m3uPathType": 1, "m3uUrl": url + "/playlist.m3u", "m3uCache": False,
                      "epgPathType": 1, "epgUrl": url + "/epg.xml.gz", "epgCache": False,
                      "logoPathType": 1, "logoFromEpg": 0}
            kodi.seed_settings(IPTV, values)
            # Kodi 21's IPTV client reads its first instance's file (Kodi 20's ignores it).
            with open(kodi.addon_data(IPTV, "instance-settings-1.xml"), "w") as f:
                f.write(settings_xml(dict(values, kodi_addon_instance_name="Gateway",
                                          kodi_addon_instance_enabled=True)))
            kodi.start()
            kodi.enable_addon(IPTV)
            def listed():
                try:
                    found = tv_channels(kodi)
                except HarnessError:
                    return None  # the PVR manager is still starting
                return found if len(found) >= 12 else None
            channels = wait_for(listed, STUCK, "the gateway's channels in Kodi")
            kodi.rpc("Player.Open", {"item": {"channelid": channels[0][0]}})
            wait_played(kodi, time.monotonic(), timeout=STUCK)
            names = [name for _, name in channels]
            played = 0
            for _ in range(UPS):
                old, _ = playing(kodi)
                kodi.rpc("Input.ExecuteAction", {"action": "channelup"})
                wait_played(kodi, time.monotonic(), old, timeout=STUCK)
                now, _ = playing(kodi)
                played += now == names[(names.index(old) + 1) % len(names)]
            check(played == UPS, "%d of %d channel ups on one tuner play the next channel"
                  % (played, UPS))
        except (HarnessError, OSError, subprocess.SubprocessError) as e:
            check(False, "the run went through: %s" % e)
        finally:
            kodi.quit()
            stop_process(serve)
    with open(gateway_log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    # Kodi may close the old stream before or after it asks for the new one: a takeover or a
    # tuner set free, never a refusal.
    print("  saw   %d takeovers of the tuner" % text.count("taken over by its viewer's next"))
    check(" refused: " not in text, "no stream request was refused")
    if failures:
        print("%d check(s) failed; Kodi's home and serve's log: %s" % (len(failures), work))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
