#!/usr/bin/env python3
"""Where a channel up's time goes in Kodi: Kodi's IPTV client plays the stand-in's streams and the
gateway's, each through a logging proxy on loopback, and for a few channel ups this prints, from
the key press, every stream connection (request, first reply byte, first body byte, who closed
it and when) and each change of Player.Time read every 20 ms. A tool for finding the time, not a
benchmark: it sets no goal."""

import argparse
import os
import socket
import sys
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "kodi"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from kodi_bench import (IPTV, channel_count, first_channel, has_guide, log, seed_iptv,  # noqa: E402
                        settle, warm_clips, write_iptv_files)
from kodi_gateway_bench import Gateway, _guide_ready  # noqa: E402
from kodi_harness import Emulator, Kodi, wait_for  # noqa: E402
from kodi_zap import SteadySecond, label_seconds, playing, tv_channels, wait_played  # noqa: E402
from zap_proxy import LoggingProxy  # noqa: E402


def proxied_m3u(m3u, out, rewrite, mimetype=False):
    with open(m3u, encoding="utf-8") as f, open(out, "w", encoding="utf-8") as g:
        for line in f:
            if line.startswith("http") and mimetype:
                g.write("#KODIPROP:mimetype=video/mp2t\n")
            g.write(rewrite(line.rstrip("\n")) + "\n" if line.startswith("http") else line)


class Reader:
    """Another client reading a stream (its own address, 127.0.0.2), so that a channel is tuned."""

    def __init__(self, url):
        self.stopped = False
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port),
                                             source_address=("127.0.0.2", 0))
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % parts.path).encode())
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stopped and self.sock.recv(65536):
            pass

    def close(self):
        self.stopped = True
        self.sock.close()


def trace_ups(kodi, proxy, ups, name, warm_next=None):
    channels = tv_channels(kodi)
    kodi.rpc("Player.Open", {"item": {"channelid": channels[0][0]}})
    wait_played(kodi, time.monotonic())
    for up in range(ups):
        time.sleep(3)
        old, _ = playing(kodi)
        reader = Reader(warm_next(up + 2)) if warm_next else None
        if reader:
            time.sleep(1.5)
        zero = time.monotonic()
        kodi.rpc("Input.ExecuteAction", {"action": "channelup"})
        times = []
        last = None
        deadline = zero + 6
        while time.monotonic() < deadline:
            labels = kodi.info_labels("Player.Time", "VideoPlayer.ChannelName")
            reading = (labels["VideoPlayer.ChannelName"], labels["Player.Time"])
            if reading != last:
                times.append((time.monotonic() - zero, reading))
                last = reading
            time.sleep(0.02)
        if reader:
            reader.close()
        print("== %s, channel up %d from %s" % (name, up + 1, old), flush=True)
        for c in proxy.since(zero):
            print("  " + c.describe(zero), flush=True)
        steady, at = SteadySecond(), None
        for t, (n, label) in times:
            if n != old and at is None:
                at = steady.read(t, label_seconds(label))
        print("  steady 1 s at %s" % ("%+.2f" % at if at is not None else "-"), flush=True)
        print("  Player.Time: " + ", ".join("%+.2f %s %s" % (t, n, s) for t, (n, s) in times),
              flush=True)
    heads = [c.head for c in proxy.connections if c.head]
    if heads:
        print("  a reply's head: " + heads[-1].decode("latin-1").replace("\r\n", " | "),
              flush=True)


def run(work, emu, m3u, xmltv, count, proxy, ups, name, cpus, warm_next):
    kodi = Kodi(work, env={"LP_NUM_THREADS": "4"}, log=log,
                wrapper=["taskset", "-c", cpus] if cpus else [])
    try:
        seed_iptv(kodi, {"m3uPathType": 0, "m3uPath": m3u, "epgPathType": 0, "epgPath": xmltv,
                         "logoPathType": 1, "logoFromEpg": 0})
        kodi.start()
        kodi.enable_addon(IPTV)
        wait_for(lambda: channel_count(kodi) >= count, 300, "%d channels" % count, interval=0.1)
        wait_for(lambda: has_guide(kodi, first_channel(kodi)), 300, "the guide", interval=0.2)
        settle(kodi)
        trace_ups(kodi, proxy, ups, name, warm_next)
    finally:
        kodi.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "out", "bench-build"))
    parser.add_argument("--channels", type=int, default=12)
    parser.add_argument("--tuners", type=int, default=2)
    parser.add_argument("--ups", type=int, default=3)
    parser.add_argument("--only", choices=("local", "gateway"))
    parser.add_argument("--cpus", help="taskset's CPU list for Kodi")
    parser.add_argument("--mimetype", action="store_true",
                        help="the gateway's M3U names each stream's type for Kodi")
    parser.add_argument("--direct", action="store_true",
                        help="Kodi reads the gateway itself, not through the proxy")
    parser.add_argument("--warm-next", action="store_true",
                        help="another client watches the next channel on the gateway before "
                        "each channel up (Kodi then joins a running tuner)")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    work = os.path.join(build, "kodi-zap-trace")
    os.makedirs(work, exist_ok=True)
    with Emulator(os.path.join(build, "bin", "zarvo-emulator"), "--channels", str(args.channels),
                  "--radio", "0") as emu, \
            Gateway(os.path.join(build, "bin", "pvr-host"), emu, 2,
                    tuners=args.tuners) as gateway:
        m3u, xmltv, count, _ = write_iptv_files(emu, work, 2)
        warm_clips(emu, args.channels)
        wait_for(lambda: _guide_ready(gateway.url), 300, "the gateway's guide")
        stand_in = urllib.parse.urlsplit(emu.url)
        served = urllib.parse.urlsplit(gateway.url)
        for name in ("local", "gateway"):
            if args.only and name != args.only:
                continue
            target = stand_in if name == "local" else served
            proxy = LoggingProxy((target.hostname, target.port))
            try:
                via = os.path.join(work, "via-%s.m3u" % name)
                if name == "local":
                    proxied_m3u(m3u, via, lambda url: url.replace(
                        "%s:%d" % (target.hostname, target.port), "127.0.0.1:%d" % proxy.port))
                else:
                    ids = iter(sorted(emu.channels()))
                    port = target.port if args.direct else proxy.port
                    proxied_m3u(m3u, via, lambda url: "http://127.0.0.1:%d/stream/%d"
                                % (port, next(ids)), args.mimetype)
                warm = (lambda uid: gateway.url + "/stream/%d" % uid) \
                    if args.warm_next and name == "gateway" else None
                run(os.path.join(work, "home-" + name), emu, via, xmltv, count, proxy, args.ups,
                    name, args.cpus, warm)
            finally:
                proxy.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
