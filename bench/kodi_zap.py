"""What a viewer waits for in Kodi: the seconds from Player.Open of a channel, from channel up and
from Player.Open of another channel while one plays, until 1 s of the new channel has played
(its Player.Time label reads 1 s), and Kodi's CPU while a channel plays."""

import os
import time

from kodi_harness import HarnessError, wait_for

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def label_seconds(label):
    """Seconds of a Player.Time label ("MM:SS" or "H:MM:SS"); None when empty."""
    if not label:
        return None
    seconds = 0
    for part in label.split(":"):
        if not part.isdigit():
            return None
        seconds = seconds * 60 + int(part)
    return seconds


def tv_channels(kodi):
    """Kodi's TV channels in its own order (by number): [(channel id, label)]."""
    reply = kodi.rpc("PVR.GetChannels", {"channelgroupid": "alltv"})
    return [(c["channelid"], c["label"]) for c in reply.get("channels", [])]


def playing(kodi):
    labels = kodi.info_labels("Player.Time", "VideoPlayer.ChannelName")
    return labels["VideoPlayer.ChannelName"], label_seconds(labels["Player.Time"])


def wait_played(kodi, started, old_name=None, timeout=60):
    """Seconds from `started` until the playing channel, another than `old_name`, reads 1 s of
    Player.Time, counting up from 0. While a channel plays, Kodi names the new one at once and
    may show the old one's time again after a first 00:00: the old channel must have played
    3 s or more."""
    previous = None

    def done():
        nonlocal previous
        name, seconds = playing(kodi)
        if seconds is None or not name or name == old_name:
            return None
        counted_up = previous == 0 and 1 <= seconds <= 2
        previous = seconds
        return time.monotonic() - started if counted_up else None
    return wait_for(done, timeout, "1 s of the channel to play", interval=0.02)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def measure_zap(kodi, cpu_window=10.0):
    """One sequence on a Kodi whose PVR client has listed its channels: Player.Open of the first
    channel, CPU while it plays, channel up, Player.Open of a channel further on. Returns
    {figure: value}; times in seconds, CPU in percent of one core."""
    channels = tv_channels(kodi)
    if len(channels) < 3:
        raise HarnessError("%d TV channels, 3 needed" % len(channels))
    first, further = channels[0], channels[len(channels) // 2]
    figures = {}

    started = time.monotonic()
    kodi.rpc("Player.Open", {"item": {"channelid": first[0]}})
    figures["open"] = wait_played(kodi, started)

    time.sleep(2)  # past the start's own work
    pid = kodi.proc.pid
    cpu, wall = cpu_seconds(pid), time.monotonic()
    time.sleep(cpu_window)
    figures["cpu"] = 100 * (cpu_seconds(pid) - cpu) / (time.monotonic() - wall)

    name, _ = playing(kodi)
    started = time.monotonic()
    kodi.rpc("Input.ExecuteAction", {"action": "channelup"})
    figures["up"] = wait_played(kodi, started, name)

    time.sleep(3)
    name, _ = playing(kodi)
    started = time.monotonic()
    kodi.rpc("Player.Open", {"item": {"channelid": further[0]}})
    figures["another"] = wait_played(kodi, started, name)

    kodi.rpc("Player.Stop", {"playerid": 1})
    wait_for(lambda: not kodi.rpc("Player.GetActivePlayers"), 15, "the player to stop")
    return figures
