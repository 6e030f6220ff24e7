#!/usr/bin/env python3
"""Kodi (this machine's Kodi 20, or with --kodi-system the Kodi of a Debian system folder, such
as Kodi 21 in Debian 13): the Zarvo.TV add-on against Kodi's IPTV client (pvr.iptvsimple) on the
same channels and programmes, the IPTV client reading a local M3U and XMLTV written from the
stand-in.

What a viewer waits for, at 12 and at 1000 channels: seconds until 1 s of a channel has played
after Player.Open, after channel up, and after Player.Open of another channel while one plays, and
Kodi's CPU while a channel plays; for the bridge with timeshift on and off, and for the IPTV
client on `pvr-host serve`'s playlist (with its two tuners, and with `--tuners 1`, where a channel
up takes the client's own tuner over), each against the IPTV client on local files. Every round
runs each client once in a fresh home of the same Kodi, the clients interleaved; figures are
medians [min..max] beside their goal (at most the local IPTV client's time; a channel up through
the gateway at most 0.95 of it; the bridge's CPU at most 1.05 times its CPU) with ok or MISSED.

Then, at 1000 channels with a 7-day guide: the time from enabling the add-on until Kodi lists all
channels, and from there until Kodi has the first channel's guide (goal: at most 1.5 times the
IPTV client's)."""

import argparse
import os
import statistics
import subprocess
import sys
import time
from xml.sax.saxutils import escape, quoteattr

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "kodi"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from kodi_harness import (Emulator, HarnessError, Kodi, kodi_in_system,  # noqa: E402
                          settings_xml, wait_for)
from kodi_zap import cpu_seconds, measure_zap  # noqa: E402

ZARVO = "pvr.zarvo.tv"
IPTV = "pvr.iptvsimple"
GOAL = 1.5
ZAP_GOAL = 1.0
# Channel up through the gateway: below the IPTV client on local files, as the bridge is.
GATEWAY_UP_GOAL = 0.95
CPU_GOAL = 1.05
# The ways into Kodi, the floor first: (key, name, PVR add-on).
CLIENTS = (("iptv", "iptvsimple on local files", IPTV),
           ("gateway", "iptvsimple on pvr-host serve", IPTV),
           ("gateway-1", "iptvsimple on pvr-host serve --tuners 1", IPTV),
           ("bridge-ts", "bridge, timeshift on", ZARVO),
           ("bridge", "bridge, timeshift off", ZARVO))
WAITS = (("open", "Player.Open of a channel"),
         ("up", "channel up while playing"),
         ("another", "Player.Open of another channel while playing"))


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


def measure(work, addon, emu, channels, prepare, **kodi_options):
    """(enable -> channel list, channel list -> first channel's guide) in seconds."""
    kodi = Kodi(work, env={"ZARVO_API_URL": emu.url, "ZARVO_SITE_URL": emu.url}, log=log,
                **kodi_options)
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


def settle(kodi, idle_percent=25, timeout=40):
    """Waits until Kodi's CPU over a second stays below `idle_percent` of a core twice running
    (its guide loads in the background after the channels are listed)."""
    deadline, quiet = time.monotonic() + timeout, 0
    while quiet < 2 and time.monotonic() < deadline:
        before = cpu_seconds(kodi.proc.pid)
        time.sleep(1)
        quiet = quiet + 1 if 100 * (cpu_seconds(kodi.proc.pid) - before) < idle_percent else 0


def install_zarvo(kodi, args, build):
    """The add-on from the Kodi zip when Kodi runs in another system, else from the build."""
    if args.zip_path:
        kodi.install_addon_zip(args.zip_path)
    else:
        kodi.install_addon_folder(os.path.join(build, "kodi", "addons", ZARVO))


def seed_iptv(kodi, values):
    kodi.seed_settings(IPTV, values)
    # Kodi 21's IPTV client reads its first instance's file (Kodi 20's ignores it).
    with open(kodi.addon_data(IPTV, "instance-settings-1.xml"), "w", encoding="utf-8") as f:
        f.write(settings_xml(dict(values, kodi_addon_instance_name="Bench",
                                  kodi_addon_instance_enabled=True)))


def zap_run(work, addon, emu, channels, prepare, kodi_options):
    """One Kodi run: enable the client, wait for its channels and first guide, then the zaps.
    Software rendering's threads are fixed at 4: by default there is one per core of the
    machine, and their CPU, which is most of Kodi's, would follow the machine's other load."""
    kodi = Kodi(work, env={"ZARVO_API_URL": emu.url, "ZARVO_SITE_URL": emu.url,
                           "LP_NUM_THREADS": "4"}, log=log, **kodi_options)
    try:
        prepare(kodi)
        kodi.start()
        kodi.enable_addon(addon)
        wait_for(lambda: channel_count(kodi) >= channels, 300, "%d channels" % channels,
                 interval=0.1)
        wait_for(lambda: has_guide(kodi, first_channel(kodi)), 300, "the first channel's guide",
                 interval=0.2)
        settle(kodi)
        return measure_zap(kodi)
    finally:
        kodi.quit()


def warm_clips(emu, channels):
    """The stand-in makes a channel's clip the first time it is streamed: not inside a figure."""
    import urllib.request
    for cid in sorted({1, 2, 3, channels // 2, channels // 2 + 1, channels // 2 + 2}):
        with urllib.request.urlopen(stream_url(emu, cid), timeout=60) as stream:
            stream.read(188 * 100)


def spread(values):
    return "%.2f [%.2f..%.2f]" % (statistics.median(values), min(values), max(values))


def zap_figures(args, build, work, kodi_options, channels):
    from kodi_gateway_bench import Gateway, _guide_ready  # noqa: E402 (it imports this module)

    zap_days = 2
    pvr_host = os.path.join(build, "bin", "pvr-host")
    with Emulator(os.path.join(build, "bin", "zarvo-emulator"), "--channels", str(channels),
                  "--radio", "0") as emu, Gateway(pvr_host, emu, zap_days) as gateway, \
            Gateway(pvr_host, emu, zap_days, tuners=1) as one_tuner:
        log("zap, %d channels: writing the M3U and XMLTV, warming the stand-in's clips..."
            % channels)
        m3u, xmltv, count, _ = write_iptv_files(emu, work, zap_days)
        warm_clips(emu, channels)
        for served in (gateway, one_tuner):
            wait_for(lambda: _guide_ready(served.url), 300, "the gateway's guide")

        def bridge(timeshift):
            def prepare(kodi):
                install_zarvo(kodi, args, build)
                kodi.seed_settings(ZARVO, {"login": emu.login, "password": emu.password,
                                           "enable_timeshift": timeshift,
                                           "add_favorites_group": True, "streamer": 0})
            return prepare

        def iptv(playlist, guide, remote):
            def prepare(kodi):
                if remote:
                    seed_iptv(kodi, {"m3uPathType": 1, "m3uUrl": playlist, "m3uCache": False,
                                     "epgPathType": 1, "epgUrl": guide, "epgCache": False,
                                     "logoPathType": 1, "logoFromEpg": 0})
                else:
                    seed_iptv(kodi, {"m3uPathType": 0, "m3uPath": playlist, "epgPathType": 0,
                                     "epgPath": guide, "logoPathType": 1, "logoFromEpg": 0})
            return prepare

        prepares = {"iptv": iptv(m3u, xmltv, False),
                    "gateway": iptv(gateway.url + "/playlist.m3u", gateway.url + "/epg.xml.gz",
                                    True),
                    "gateway-1": iptv(one_tuner.url + "/playlist.m3u",
                                      one_tuner.url + "/epg.xml.gz", True),
                    "bridge-ts": bridge(True), "bridge": bridge(False)}
        wanted = [c for c in CLIENTS if c[0] in args.clients]
        results = {key: [] for key, _, _ in wanted}
        for r in range(args.rounds):
            for key, name, addon in wanted:
                figures = zap_run(os.path.join(work, "home-" + key), addon, emu, count,
                                  prepares[key], kodi_options)
                log("round %d, %d channels, %s: %s" % (r + 1, channels, name, ", ".join(
                    "%s %.2f" % item for item in sorted(figures.items()))))
                results[key].append(figures)

    missed = False
    floor_key, floor_name, _ = CLIENTS[0]
    load = open("/proc/loadavg").read().split()[:3]
    for figure, what in WAITS + (("cpu", "Kodi's CPU while playing, % of a core"),):
        floor = [f[figure] for f in results.get(floor_key, [])]
        for key, name, _ in wanted:
            ours = [f[figure] for f in results[key]]
            text = "%s %s, %d channels: %s %s" % (args.kodi_name, what, channels, name,
                                                  spread(ours))
            if key == floor_key or not floor:
                print(text, flush=True)
                continue
            ratio = statistics.median(ours) / statistics.median(floor)
            if figure == "cpu":
                goal = CPU_GOAL if key.startswith("bridge") else 0
            else:
                goal = GATEWAY_UP_GOAL if figure == "up" and key.startswith("gateway") \
                    else ZAP_GOAL
            text += " / %s %s = ratio %.2f" % (floor_name, spread(floor), ratio)
            if goal:
                ok = ratio <= goal
                missed |= not ok
                text += " (goal <= %.2f) %s" % (goal, "ok" if ok else "MISSED")
            print(text, flush=True)
    print("(%d rounds; load average %s)" % (args.rounds, " ".join(load)), flush=True)
    return missed


def listing_figures(args, build, work, kodi_options):
    with Emulator(os.path.join(build, "bin", "zarvo-emulator"), "--channels", "1000",
                  "--radio", "0") as emu:
        log("writing the M3U and XMLTV from the stand-in...")
        m3u, xmltv, channels, programmes = write_iptv_files(emu, work, args.days)
        log("%d channels, %d programmes over %d days" % (channels, programmes, args.days))

        def zarvo(kodi):
            install_zarvo(kodi, args, build)
            kodi.seed_settings(ZARVO, {"login": emu.login, "password": emu.password,
                                       "enable_timeshift": False, "add_favorites_group": True,
                                       "streamer": 0})

        def iptv(kodi):
            seed_iptv(kodi, {"m3uPathType": 0, "m3uPath": m3u, "epgPathType": 0,
                             "epgPath": xmltv, "logoPathType": 1, "logoFromEpg": 0})

        results = {ZARVO: [], IPTV: []}
        for r in range(args.rounds):
            for addon, prepare in ((IPTV, iptv), (ZARVO, zarvo)):
                figures = measure(os.path.join(work, "home-%s" % addon), addon, emu, channels,
                                  prepare, **kodi_options)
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
                                     ratio, GOAL, "ok" if ok else "MISSED"), flush=True)
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "out", "bench-build"),
                        help="a build with the Kodi add-on (default: builds out/bench-build)")
    parser.add_argument("--only", choices=("zap", "listing"), help="one of the two parts")
    parser.add_argument("--channels", type=int, nargs="+", default=[12, 1000],
                        help="channel counts of the zap figures")
    parser.add_argument("--clients", nargs="+", default=[c[0] for c in CLIENTS],
                        choices=[c[0] for c in CLIENTS], help="clients of the zap figures")
    parser.add_argument("--days", type=int, default=7, help="guide days of the listing figures")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each client; medians")
    parser.add_argument("--cpus", help="run Kodi on these CPUs only (taskset's list, e.g. 8-11)")
    parser.add_argument("--kodi", default=None, help="the Kodi program (default: Debian's)")
    parser.add_argument("--kodi-system", help="run the Kodi of this Debian system folder (made by "
                        "scripts/debian-system, with Kodi's IPTV client), chrooted; the add-on "
                        "comes from the Kodi zip then")
    parser.add_argument("--kodi-name", default="kodi", help="the figures' name for this Kodi")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    if not os.path.isdir(os.path.join(build, "kodi", "addons", ZARVO)):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "setup"), "--kodi"], check=True)
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "build"), build,
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True)
    kodi_options = {"wrapper": ["taskset", "-c", args.cpus] if args.cpus else []}
    if args.kodi:
        kodi_options["command"] = [args.kodi]
    work = os.path.join(build, "kodi-bench" if not args.kodi_system else "kodi-bench-system")
    os.makedirs(work, exist_ok=True)
    args.zip_path = None
    if args.kodi_system:
        kodi_options["command"] = kodi_in_system(os.path.abspath(args.kodi_system), work)
        subprocess.run(["cmake", "--build", build, "--target", "kodi-zip"], check=True,
                       stdout=subprocess.DEVNULL)
        args.zip_path = max((os.path.join(build, f) for f in os.listdir(build)
                             if f.startswith(ZARVO + "-") and "-kodi" in f and f.endswith(".zip")),
                            key=os.path.getmtime)

    missed = False
    if args.only in (None, "zap"):
        for channels in args.channels:
            missed |= zap_figures(args, build, work, kodi_options, channels)
    if args.only in (None, "listing"):
        missed |= listing_figures(args, build, work, kodi_options)
    return 1 if missed and args.check else 0


if __name__ == "__main__":
    sys.exit(main())
