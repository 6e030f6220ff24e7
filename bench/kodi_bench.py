#!/usr/bin/env python3
"""Kodi (this machine's Kodi 20, or with --kodi-system the Kodi of a Debian system folder, such as
Kodi 21 in Debian 13): the Zarvo.TV add-on against Kodi's IPTV client (pvr.iptvsimple) on the
same channels and programmes. The stand-in serves 1000 channels with a 7-day guide; the IPTV
client reads the same catalogue and guide from a local M3U and XMLTV written from the stand-in.
For each client, in a fresh home of the same Kodi: the time from enabling the add-on until Kodi
lists all channels, and from there until Kodi has the first channel's guide. Each figure is
printed beside its goal (the Zarvo.TV add-on at most 1.5 times the IPTV client's time) with ok or
MISSED."""

import argparse
import os
import statistics
import subprocess
import sys
import time
from xml.sax.saxutils import escape, quoteattr

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "kodi"))
from kodi_harness import (Emulator, HarnessError, Kodi, KODI_BINARY, kodi_in_system,  # noqa: E402
                          settings_xml, wait_for)

ZARVO = "pvr.zarvo.tv"
IPTV = "pvr.iptvsimple"
GOAL = 1.5


def log(text):
    print(text, file=sys.stderr, flush=True)


def stream_url(emu, cid):
    url = emu.api("get_url", cid=cid)["url"].split(" ")[0]
    return url.replace("http/ts://", "http://", 1)


def write_iptv_files(emu, folder, days):
    """The stand-in's catalogue as an M3U and its guide, `days` from a day ago, as XMLTV."""
    channels = emu.channels()
    start = int(time.time()) // 3600 * 3600 - 86400
    guide = emu.guide(start, days * 24)
    m3u = os.path.join(folder, "channels.m3u")
    with open(m3u, "w", encoding="utf-8") as f:
        f.write("#EXTM3U\n")
        for cid, (name, icon, groups) in sorted(channels.items()):
            f.write('#EXTINF:-1 tvg-id="%d" tvg-name=%s tvg-logo=%s group-title=%s%s,%s\n%s\n' % (
                cid, quoteattr(name), quoteattr(emu.url + icon), quoteattr(";".join(groups)),
                ' radio="true"' if cid > 1000 else "", name, stream_url(emu, cid)))
    xmltv = os.path.join(folder, "guide.xml")
    stamp = lambda t: time.strftime("%Y%m%d%H%M%S +0000", time.gmtime(t))  # noqa: E731
    programmes = 0
    with open(xmltv, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<tv>\n')
        for cid, (name, icon, _) in sorted(channels.items()):
            f.write('<channel id="%d"><display-name>%s</display-name><icon src=%s/></channel>\n'
                    % (cid, escape(name), quoteattr(emu.url + icon)))
        for cid in sorted(channels):
            entries = guide.get(cid, [])
            # Each programme ends when the next starts, as the add-on makes it.
            for (begin, title), (end, _) in zip(entries, entries[1:]):
                f.write('<programme start="%s" stop="%s" channel="%d"><title>%s</title></programme>\n'
                        % (stamp(begin), stamp(end), cid, escape(title)))
                programmes += 1
        f.write("</tv>\n")
    return m3u, xmltv, len(channels), programmes


def channel_count(kodi):
    try:
        reply = kodi.rpc("PVR.GetChannels", {"channelgroupid": "alltv", "limits": {"end": 1}})
    except HarnessError:
        return 0  # the PVR manager is still starting
    return reply.get("limits", {}).get("total", 0)


def first_channel(kodi):
    reply = kodi.rpc("PVR.GetChannels", {"channelgroupid": "alltv", "limits": {"end": 1}})
    return reply["channels"][0]["channelid"]


def has_guide(kodi, channel):
    reply = kodi.rpc("PVR.GetBroadcasts", {"channelid": channel, "limits": {"end": 1}})
    return bool(reply.get("broadcasts"))


def measure(work, addon, emu, channels, prepare, command):
    """(enable -> channel list, channel list -> first channel's guide) in seconds."""
    kodi = Kodi(work, env={"ZARVO_API_URL": emu.url, "ZARVO_SITE_URL": emu.url}, log=log,
                command=command)
    try:
        prepare(kodi)
        kodi.start()
        time.sleep(2)  # let Kodi settle after its start
        started = time.monotonic()
        kodi.enable_addon(addon)
        wait_for(lambda: channel_count(kodi) >= channels, 300, "%d channels" % channels,
                 interval=0.05)
        listed = time.monotonic()
        channel = first_channel(kodi)
        wait_for(lambda: has_guide(kodi, channel), 300, "the first channel's guide", interval=0.05)
        guided = time.monotonic()
        return listed - started, guided - listed
    finally:
        kodi.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "out", "bench-build"),
                        help="a build with the Kodi add-on (default: builds out/bench-build)")
    parser.add_argument("--channels", type=int, default=1000)
    parser.add_argument("--days", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=3, help="runs of each client; medians")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    parser.add_argument("--kodi-system", help="run the Kodi of this Debian system folder (made by "
                        "scripts/debian-system, with Kodi's IPTV client), chrooted; the add-on "
                        "comes from the Kodi zip then")
    parser.add_argument("--kodi-name", default="kodi", help="the figures' name for this Kodi")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    addon_dir = os.path.join(build, "kodi", "addons", ZARVO)
    if not os.path.isdir(addon_dir):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "setup"), "--kodi"], check=True)
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "build"), build,
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True)
    work = os.path.join(build, "kodi-bench" if not args.kodi_system else "kodi-bench-system")
    os.makedirs(work, exist_ok=True)
    command = [KODI_BINARY]
    zip_path = None
    if args.kodi_system:
        command = kodi_in_system(os.path.abspath(args.kodi_system), work)
        subprocess.run(["cmake", "--build", build, "--target", "kodi-zip"], check=True,
                       stdout=subprocess.DEVNULL)
        zip_path = max((os.path.join(build, f) for f in os.listdir(build)
                        if f.startswith(ZARVO + "-") and "-kodi" in f and f.endswith(".zip")),
                       key=os.path.getmtime)

    with Emulator(os.path.join(build, "bin", "zarvo-emulator"), "--channels",
                  str(args.channels), "--radio", "0") as emu:
        log("writing the M3U and XMLTV from the stand-in...")
        m3u, xmltv, channels, programmes = write_iptv_files(emu, work, args.days)
        log("%d channels, %d programmes over %d days" % (channels, programmes, args.days))

        def zarvo(kodi):
            if zip_path:
                kodi.install_addon_zip(zip_path)
            else:
                kodi.install_addon_folder(addon_dir)
            kodi.seed_settings(ZARVO, {"login": emu.login, "password": emu.password,
                                       "enable_timeshift": False, "add_favorites_group": True,
                                       "streamer": 0})

        def iptv(kodi):
            values = {"m3uPathType": 0, "m3uPath": m3u, "epgPathType": 0, "epgPath": xmltv,
                      "logoPathType": 1, "logoFromEpg": 0}
            kodi.seed_settings(IPTV, values)
            # Kodi 21's IPTV client reads its first instance's file (Kodi 20's ignores it).
            with open(kodi.addon_data(IPTV, "instance-settings-1.xml"), "w",
                      encoding="utf-8") as f:
                f.write(settings_xml(dict(values, kodi_addon_instance_name="Bench",
                                          kodi_addon_instance_enabled=True)))

        results = {ZARVO: [], IPTV: []}
        for r in range(args.rounds):
            for addon, prepare in ((IPTV, iptv), (ZARVO, zarvo)):
                figures = measure(os.path.join(work, "home-%s" % addon), addon, emu, channels,
                                  prepare, command)
                log("round %d, %s: list %.2f s, guide %.2f s" % (r + 1, addon, *figures))
                results[addon].append(figures)

    def median(addon, i):
        return statistics.median(f[i] for f in results[addon])

    missed = False
    for i, what in enumerate(("enable -> channel list", "channel list -> first guide")):
        ours, theirs = median(ZARVO, i), median(IPTV, i)
        ratio = ours / theirs
        ok = ratio <= GOAL
        missed |= not ok
        print("%s %s, %d channels, %d days: zarvo %.2f s / iptvsimple %.2f s = ratio %.2f "
              "(goal <= %.1f) %s" % (args.kodi_name, what, channels, args.days, ours, theirs,
                                     ratio, GOAL, "ok" if ok else "MISSED"))
    return 1 if missed and args.check else 0


if __name__ == "__main__":
    sys.exit(main())
