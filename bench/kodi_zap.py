"""What a viewer waits for in Kodi: the seconds from Player.Open of a channel, from channel up and
from Player.Open of another channel while one plays, until 1 s of the new channel has played
for good (its Player.Time label reads 1 s and does not fall back), and Kodi's CPU while a channel
plays."""

import os
import time

from kodi_harness import HarnessError, wait_for

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# Kodi shows a new stream's time as 00:00, then 00:01 for a moment, then -00:01 and 00:00 while
# it resyncs, then 00:01 for good: a 1 s that the time falls back from within this is not played.
STEADY = 1.5


def label_seconds(label):
    """Seconds of a Player.Time label ("MM:SS", "H:MM:SS", negative with a leading "-");
    None when empty or not a time."""
    if not label:
        return None
    sign = 1
    if label[0] in "-\u2212":
        sign, label = -1, label[1:]
    seconds = 0
    for part in label.split(":"):
        if not part.isdigit():
            return None
        seconds = seconds * 60 + int(part)
    return sign * seconds


def tv_channels(kodi):
    """Kodi's TV channels in its own order (by number): [(channel id, label)]."""
    reply = kodi.rpc("PVR.GetChannels", {"channelgroupid": "alltv"})
    return [(c["channelid"], c["label"]) for c in reply.get("channels", [])]


def playing(kodi):
    labels = kodi.info_labels("Player.Time", "VideoPlayer.ChannelName")
    return labels["VideoPlayer.ChannelName"], label_seconds(labels["Player.Time"])


class SteadySecond:
    """Follows the Player.Time readings of one channel: the moment of the first 1 s, counted up
    from 0 or below (or the first reading), after which the time stays above 0 for STEADY seconds. The old channel's
    time, which Kodi may show again after the new one's first 00:00, is never 1 or 2 s (it must
    have played 3 s or more)."""

    def __init__(self):
        self.previous = None
        self.candidate = None  # when the last 1 s after 0 or below was read

    def read(self, at, seconds):
        """Takes a reading at time `at`; answers the steady second's moment once it is one."""
        if seconds is None:
            return None
        if seconds <= 0:
            self.candidate = None
        elif self.candidate is None and (self.previous is None or self.previous <= 0) \
                and seconds <= 2:
            self.candidate = at
        self.previous = seconds
        if self.candidate is not None and at - self.candidate >= STEADY:
            return self.candidate
        return None


def wait_played(kodi, started, old_name=None, timeout=60):
    """Seconds from `started` until the playing channel, another than `old_name`, has played 1 s
    for good (SteadySecond). While a channel plays, Kodi names the new one at once."""
    steady = SteadySecond()

    def done():
        name, seconds = playing(kodi)
        if not name or name == old_name:
            return None
        at = steady.read(time.monotonic(), seconds)
        return at - started if at is not None else None
    return wait_for(done, timeout, "1 s of the channel to play for good", interval=0.02)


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
