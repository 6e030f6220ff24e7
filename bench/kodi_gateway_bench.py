#!/usr/bin/env python3
"""Kodi 20's IPTV client (pvr.iptvsimple) on `pvr-host serve`: the gateway's playlist and guide
URLs against local copies of the same two files. The stand-in serves 1000 channels with a 7-day
guide; the gateway runs on it, and its /playlist.m3u and /epg.xml are also saved to disk. For each
source, in a fresh home of the same Kodi: the time from enabling the IPTV client until Kodi lists
all channels, and from there until Kodi has the first channel's guide. Each figure is printed
beside its goal (through the gateway at most 1.3 times the local files' time) with ok or MISSED."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "kodi"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from kodi_bench import IPTV, log, measure  # noqa: E402
from kodi_harness import Emulator, free_port, stop_process, wait_for  # noqa: E402

GOAL = 1.3


def fetch(url):
    with urllib.request.urlopen(url, timeout=120) as reply:
        return reply.read()


class Gateway:
    """`pvr-host serve` on a loopback port, logged in to the stand-in."""

    def __init__(self, pvr_host, emu, days, tuners=None):
        self.url = "http://127.0.0.1:%d" % free_port()
        env = dict(os.environ, ZARVO_API_URL=emu.url, ZARVO_SITE_URL=emu.url,
                   ZARVO_PASSWORD=emu.password)
        self.proc = subprocess.Popen(
            [pvr_host, "--login", emu.login, "serve", "--listen", self.url[len("http://"):],
             "--guide-days", str(days)] + (["--tuners", str(tuners)] if tuners else []),
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        stop_process(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "out", "bench-build"),
                        help="a build with pvr-host (default: builds out/bench-build)")
    parser.add_argument("--channels", type=int, default=1000)
    parser.add_argument("--days", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=3, help="runs of each source; medians")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    pvr_host = os.path.join(build, "bin", "pvr-host")
    if not os.path.exists(pvr_host):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "setup"), "--kodi"], check=True)
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "build"), build,
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True)
    work = os.path.join(build, "kodi-gateway-bench")
    os.makedirs(work, exist_ok=True)

    with Emulator(os.path.join(build, "bin", "zarvo-emulator"), "--channels",
                  str(args.channels), "--radio", "0") as emu, \
            Gateway(pvr_host, emu, args.days) as gateway:
        log("waiting for the gateway's playlist and guide...")
        playlist = wait_for(lambda: _try(fetch, gateway.url + "/playlist.m3u"), 120,
                            "the gateway's playlist")
        channels = playlist.count(b"#EXTINF")
        guide = wait_for(lambda: _guide_ready(gateway.url), 300, "the gateway's guide")
        m3u, xmltv = os.path.join(work, "playlist.m3u"), os.path.join(work, "epg.xml")
        with open(m3u, "wb") as f:
            f.write(playlist)
        with open(xmltv, "wb") as f:
            f.write(guide)
        log("%d channels, %d programmes over %d days" % (
            channels, guide.count(b"<programme "), args.days))

        def remote(kodi):
            kodi.seed_settings(IPTV, {"m3uPathType": 1, "m3uUrl": gateway.url + "/playlist.m3u",
                                      "m3uCache": False, "epgPathType": 1,
                                      "epgUrl": gateway.url + "/epg.xml.gz", "epgCache": False,
                                      "logoPathType": 1, "logoFromEpg": 0})

        def local(kodi):
            kodi.seed_settings(IPTV, {"m3uPathType": 0, "m3uPath": m3u, "epgPathType": 0,
                                      "epgPath": xmltv, "logoPathType": 1, "logoFromEpg": 0})

        results = {"gateway": [], "local": []}
        for r in range(args.rounds):
            for name, prepare in (("local", local), ("gateway", remote)):
                figures = measure(os.path.join(work, "home-%s" % name), IPTV, emu, channels,
                                  prepare)
                log("round %d, %s: list %.2f s, guide %.2f s" % (r + 1, name, *figures))
                results[name].append(figures)

    def median(name, i):
        return statistics.median(f[i] for f in results[name])

    missed = False
    for i, what in enumerate(("channels listed", "first guide shown")):
        ours, theirs = median("gateway", i), median("local", i)
        ratio = ours / theirs
        ok = ratio <= GOAL
        missed |= not ok
        print("kodi iptvsimple %s, %d channels, %d days: gateway %.2f s / local files %.2f s, "
              "ratio: %.2f  (goal: <= %.1f)  %s" % (what, channels, args.days, ours, theirs,
                                                    ratio, GOAL, "ok" if ok else "MISSED"))
    return 1 if missed and args.check else 0


def _try(function, *args):
    try:
        return function(*args)
    except OSError:
        return None


def _guide_ready(url):
    """The gateway's guide once it holds programmes (its first refresh has run)."""
    body = _try(fetch, url + "/epg.xml")
    return body if body and re.search(rb"<programme ", body) else None


if __name__ == "__main__":
    sys.exit(main())
