#!/usr/bin/env python3
"""The Kodi add-on in real Kodi (this machine's, or the Kodi of a Debian system folder with
--kodi-system): the zip installed into a fresh home as "Install from zip file" does, the stand-in
as the service, and everything checked through Kodi's JSON-RPC: channels with names and icons,
groups with the favourites, the guide, playback at real speed with video and audio decoded,
timeshift pause and seek, a screenshot, a clean log and a clean exit."""

import argparse
import calendar
import glob
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kodi_harness import (Emulator, HarnessError, Kodi, KODI_BINARY, STUCK,  # noqa: E402
                          kodi_in_system, kodi_zip, wait_for)

ADDON_ID = "pvr.zarvo.tv"
H264, AAC = 0x1B, (0x0F, 0x11)  # transport stream types (AAC in ADTS or LATM)
FAVOURITES = "Избранное"
# Kodi's own errors that mean it could not load or use the add-on.
LOAD_FAILURES = ("Could not locate", "not compatible", "incompatible API", "Failed to create add-on",
                 "Cannot find group")


class Checks:
    def __init__(self):
        self.failures = []
        self.seen = []

    def check(self, ok, what):
        print(("ok      " if ok else "FAILED  ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    def saw(self, line):
        print("  saw   " + line, flush=True)
        self.seen.append(line)


def kodi_time(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))  # Kodi runs with TZ=UTC


def label_seconds(label):
    """Seconds of a Player.Time label ("MM:SS" or "H:MM:SS"); None when empty."""
    if not label:
        return None
    seconds = 0
    for part in label.split(":"):
        seconds = seconds * 60 + int(part)
    return seconds


def icon_of(thumbnail):
    """The address inside Kodi's image:// wrapper of a channel icon."""
    prefix = thumbnail.split("@", 1)
    return urllib.parse.unquote(prefix[1].rstrip("/")) if len(prefix) == 2 else thumbnail


def channels_of(kodi, group):
    """The channels of a group; none while Kodi's PVR manager is still starting."""
    try:
        reply = kodi.rpc("PVR.GetChannels", {"channelgroupid": group,
                                             "properties": ["uniqueid", "thumbnail"]})
    except HarnessError:
        return []
    return reply.get("channels", [])


def groups_of(kodi, kind):
    return kodi.rpc("PVR.GetChannelGroups", {"channeltype": kind}).get("channelgroups", [])


def make_clip(path):
    """Two minutes of H.264 and AAC at the stand-in's pace, for the stand-in to loop."""
    if os.path.exists(path):
        return path
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "120",
         "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "1500k", "-maxrate", "1500k",
         "-bufsize", "1500k", "-g", "25", "-c:a", "aac", "-b:a", "128k", "-f", "mpegts",
         "-muxrate", "2000k", path + ".part"], check=True, timeout=120)
    os.replace(path + ".part", path)
    return path


def check_catalogue(kodi, emu, c):
    expected = emu.channels()
    tv = {cid: v for cid, v in expected.items() if cid <= 1000}
    radio = {cid: v for cid, v in expected.items() if cid > 1000}

    started = time.monotonic()
    got_tv = wait_for(lambda: channels_of(kodi, "alltv"), STUCK, "the TV channels")
    c.saw("TV channel list %.1f s after enabling the add-on" % (time.monotonic() - started))
    got_radio = wait_for(lambda: channels_of(kodi, "allradio"), STUCK, "the radio channels")
    for kind, got, want in (("TV", got_tv, tv), ("radio", got_radio, radio)):
        names = {ch["uniqueid"]: ch["label"] for ch in got}
        c.check(names == {cid: v[0] for cid, v in want.items()},
                "%s channels are the stand-in's, by id and name (%d)" % (kind, len(want)))
        icons = {ch["uniqueid"]: icon_of(ch["thumbnail"]) for ch in got}
        c.check(icons == {cid: emu.url + v[1] for cid, v in want.items()},
                "%s channel icons are the stand-in's icon addresses" % kind)
        c.saw("%d %s channels, e.g. %s" % (len(got), kind, ", ".join(
            "%d %s" % (ch["uniqueid"], ch["label"]) for ch in got[:3])))
    c.saw("icon of channel %d: %s" % (got_tv[0]["uniqueid"], icon_of(got_tv[0]["thumbnail"])))

    favourites = [int(f["channel_id"]) for f in emu.api("favorites")["favorites"]]
    service_groups = {}
    for cid, (_, _, groups) in expected.items():
        for g in groups:
            service_groups.setdefault(g, set()).add(cid)
    service_groups[FAVOURITES] = set(favourites)
    for kind, want_ids in (("tv", tv), ("radio", radio)):
        got = groups_of(kodi, kind)
        labels = [g["label"] for g in got if g["label"] not in ("All channels",)]
        want = {name for name, ids in service_groups.items() if ids & set(want_ids)}
        c.check(set(labels) == want, "%s groups are the service's with %s: %s"
                % (kind, FAVOURITES, ", ".join(labels)))
        c.check(labels[:1] == [FAVOURITES], "%s comes first among the %s groups" % (FAVOURITES, kind))
        # The service's order, as Kodi's IPTV client shows a playlist's: each group where its
        # first channel comes.
        order = []
        for cid in sorted(want_ids):
            order += [g for g in expected[cid][2] if g not in order]
        c.check(labels[1:] == order, "the %s groups come in the service's order: %s"
                % (kind, ", ".join(order)))
        c.saw("%s groups: %s" % (kind, ", ".join(g["label"] for g in got)))
        for g in got:
            if g["label"] == FAVOURITES:
                members = {ch["uniqueid"] for ch in channels_of(kodi, g["channelgroupid"])}
                c.check(members == set(favourites) & set(want_ids),
                        "%s (%s) holds the favourites %s" % (FAVOURITES, kind, sorted(members)))
    return got_tv


def check_guide(kodi, emu, channel, c):
    cid, uid = channel["channelid"], channel["uniqueid"]

    def broadcasts():
        reply = kodi.rpc("PVR.GetBroadcasts", {"channelid": cid,
                                               "properties": ["title", "starttime", "endtime"]})
        return reply.get("broadcasts")

    started = time.monotonic()
    got = wait_for(broadcasts, STUCK, "the guide of channel %d" % uid, interval=0.5)
    c.saw("guide of channel %d %.1f s after the channel list" % (uid, time.monotonic() - started))
    got = sorted((kodi_time(b["starttime"]), kodi_time(b["endtime"]), b["title"]) for b in got)
    first, last = got[0][0], got[-1][0]
    guide = emu.guide(first - 3600, int((last - first) / 3600) + 3).get(uid, [])
    want = [(start, title) for start, title in guide if first <= start <= last]
    have = [(s, t) for s, _, t in got]
    if have != want:
        missing = [p for p in want if p not in have]
        extra = [p for p in have if p not in want]
        c.saw("guide differs: %d missing (first %s), %d extra (first %s)"
              % (len(missing), missing[:2], len(extra), extra[:2]))
    c.check(have == want,
            "the guide of channel %d has the stand-in's %d programmes, titles and start times"
            % (uid, len(want)))
    c.check(all(got[i][1] == got[i + 1][0] for i in range(len(got) - 1)),
            "each programme ends when the next starts")
    c.check(last - first >= 3 * 86400, "the guide spans the days Kodi asked for (%.1f days)"
            % ((last - first) / 86400))
    now = time.time()
    for start, end, title in [b for b in got if b[1] > now][:3]:
        c.saw("broadcast %s-%s UTC %s" % (time.strftime("%d.%m %H:%M", time.gmtime(start)),
                                          time.strftime("%H:%M", time.gmtime(end)), title))


def player_time(kodi):
    return label_seconds(kodi.info_labels("Player.Time")["Player.Time"])


def buffer_span(kodi):
    return label_seconds(kodi.info_labels("Player.Duration")["Player.Duration"])


def check_playback(kodi, channel, screenshot, c):
    kodi.rpc("Player.Open", {"item": {"channelid": channel["channelid"]}})
    wait_for(lambda: (player_time(kodi) or 0) >= 1, STUCK, "playback to start")
    samples = []
    started = time.monotonic()
    for _ in range(9):
        time.sleep(1)
        labels = kodi.info_labels("Player.Time", "VideoPlayer.VideoCodec", "VideoPlayer.AudioCodec",
                                  "VideoPlayer.VideoResolution")
        samples.append((time.monotonic() - started, label_seconds(labels["Player.Time"])))
    c.saw("Player.Time samples (wall s, label s): " +
          ", ".join("%.1f/%d" % s for s in samples))
    advance = samples[-1][1] - samples[0][1]
    wall = samples[-1][0] - samples[0][0]
    c.check(0.5 * wall <= advance <= 1.5 * wall,
            "Player.Time advances with the clock: %d s in %.1f s" % (advance, wall))
    c.check(labels["VideoPlayer.VideoCodec"] != "" and labels["VideoPlayer.AudioCodec"] != "",
            "video and audio are decoded: %s %sp, %s" % (labels["VideoPlayer.VideoCodec"],
                                                          labels["VideoPlayer.VideoResolution"],
                                                          labels["VideoPlayer.AudioCodec"]))
    kodi.screenshot(screenshot)
    c.check(os.path.getsize(screenshot) > 20000, "screenshot of the playing channel kept: %s"
            % screenshot)


def cache_files(kodi):
    """The timeshift recording's segment files in the add-on's data folder."""
    return glob.glob(kodi.addon_data(ADDON_ID, "timeshift-*.ts"))


def cache_size(kodi):
    return sum(os.path.getsize(f) for f in cache_files(kodi) if os.path.exists(f))


def check_timeshift(kodi, c):
    c.check(bool(cache_files(kodi)), "the timeshift cache lives in Kodi's add-on data folder")
    speed = kodi.rpc("Player.PlayPause", {"playerid": 1})["speed"]
    time.sleep(0.5)  # what was already decoded still plays out
    before, size_before, span_before = player_time(kodi), cache_size(kodi), buffer_span(kodi)
    time.sleep(3)
    after, size_after, span_after = player_time(kodi), cache_size(kodi), buffer_span(kodi)
    # A live stream's clock may step back a fraction of a second as Kodi pauses it (its audio
    # sync for real-time streams): the label can lose one second, but never run on.
    c.check(speed == 0 and before - 1 <= after <= before,
            "Player.PlayPause pauses: speed %d, Player.Time %d then %d after 3 s"
            % (speed, before, after))
    c.check(size_after > size_before, "the channel keeps recording while paused (%d -> %d bytes)"
            % (size_before, size_after))
    # Kodi's OSD shows the buffer's span as the duration, behind the playing time while paused.
    c.check(span_before is not None and span_after >= span_before + 2 and span_after > after,
            "the buffer's span (Player.Duration) grows while paused: %s -> %s s"
            % (span_before, span_after))
    speed = kodi.rpc("Player.PlayPause", {"playerid": 1})["speed"]
    # Played on for a few seconds: far enough from the pause for a seek back past it.
    resumed = wait_for(lambda: (player_time(kodi) or 0) >= after + 4 and player_time(kodi),
                       STUCK, "playback to go on after the pause")
    c.check(speed == 1 and resumed > after, "Player.PlayPause resumes: Player.Time %d" % resumed)
    kodi.rpc("Player.Seek", {"playerid": 1, "value": {"seconds": -8}})
    sought = wait_for(lambda: (player_time(kodi) or resumed) < resumed and player_time(kodi),
                      STUCK, "the seek back")
    c.check(resumed - 11 <= sought <= resumed - 4,
            "Player.Seek 8 s back moves back within the buffer: Player.Time %d -> %d"
            % (resumed, sought))
    c.check(wait_for(lambda: (player_time(kodi) or 0) > sought, STUCK, "playback after the seek"),
            "playback goes on after the seek")


def check_switch(kodi, channels, screenshot, c):
    """Channel up, as from the remote: the next channel plays from its start."""
    names = [ch["label"] for ch in channels]
    before = kodi.rpc("Player.GetItem", {"playerid": 1})["item"]["label"]
    played = player_time(kodi)
    kodi.rpc("Input.ExecuteAction", {"action": "channelup"})
    wanted = names[(names.index(before) + 1) % len(names)]
    restarted = []

    def playing_next():
        labels = kodi.info_labels("VideoPlayer.ChannelName", "Player.Time", "VideoPlayer.VideoCodec")
        seconds = label_seconds(labels["Player.Time"])
        if seconds is not None and seconds < played:
            restarted.append(seconds)  # the label names the new channel before it plays
        moving = restarted and seconds is not None and seconds >= 3
        return labels if labels["VideoPlayer.ChannelName"] == wanted and moving else None
    labels = wait_for(playing_next, STUCK, "channel %s to play" % wanted)
    c.check(labels["VideoPlayer.VideoCodec"] != "",
            "channel up switches from %s to %s, which plays from its start (%s, Player.Time %s)"
            % (before, wanted, labels["VideoPlayer.VideoCodec"], labels["Player.Time"]))
    kodi.screenshot(screenshot)
    kodi.rpc("Player.Stop", {"playerid": 1})
    wait_for(lambda: not kodi.rpc("Player.GetActivePlayers"), STUCK, "the player to stop")
    c.check(wait_for(lambda: not cache_files(kodi), STUCK, "the cache files to go"),
            "closing the stream removes the timeshift cache")


def check_log(kodi, c):
    log = kodi.log_text()
    bad = [line for line in log.splitlines()
           if any(f in line for f in LOAD_FAILURES)
           or (" error " in line and ("zarvo" in line.lower() or "AddOnLog" in line))]
    c.check(not bad, "Kodi's log has no error from the add-on" +
            ("" if not bad else ":\n    " + "\n    ".join(bad[:10])))
    c.check("ADDON: Dll Destroyed - Zarvo.TV PVR Client" in log,
            "Kodi destroyed the add-on on its way out")


def check_refused_login(emu, work, zip_path, command, c):
    """A wrong password: the add-on's notification, Kodi disables the add-on and carries on."""
    kodi = Kodi(work, env={"ZARVO_API_URL": emu.url, "ZARVO_SITE_URL": emu.url}, command=command)
    try:
        kodi.install_addon_zip(zip_path)
        kodi.seed_settings(ADDON_ID, {"login": emu.login, "password": "not-" + emu.password})
        kodi.start()
        kodi.enable_addon(ADDON_ID)

        def disabled():
            details = kodi.rpc("Addons.GetAddonDetails",
                               {"addonid": ADDON_ID, "properties": ["enabled"]})
            return not details["addon"]["enabled"]
        c.check(wait_for(disabled, STUCK, "Kodi to disable the add-on"),
                "a refused login: Kodi disables the add-on")
        # The toast says "Login to Zarvo.TV failed."; kept for a person to look at.
        kodi.screenshot(os.path.join(work, "kodi_login_refused.png"))
        c.check(kodi.rpc("JSONRPC.Ping") == "pong", "Kodi carries on after the refused login")
    except (HarnessError, OSError, subprocess.SubprocessError) as e:
        c.check(False, "the refused-login run went through: %s" % e)
    finally:
        code = kodi.quit()
    c.check(code == 0, "Kodi exits cleanly after the refused login (exit code %s)" % code)
    c.check("returned bad status \"Permanent failure\"" in kodi.log_text(),
            "Kodi's log names the add-on's failure")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True, help="the project's build folder")
    parser.add_argument("--work-dir", help="where Kodi's home and the screenshot go")
    parser.add_argument("--zip", help="the add-on zip (default: make it with the kodi-zip target)")
    parser.add_argument("--kodi-system", help="run the Kodi of this Debian system folder (made by "
                        "scripts/debian-system), chrooted, instead of this machine's")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    work = os.path.abspath(args.work_dir or os.path.join(build, "tests", "kodi", "kodi_test"))
    zip_path = kodi_zip(build, args.zip)
    os.makedirs(os.path.dirname(work), exist_ok=True)
    # Both Kodi homes lie beside each other in the folder the chrooted Kodi is shown.
    command = ([KODI_BINARY] if not args.kodi_system
               else kodi_in_system(os.path.abspath(args.kodi_system), os.path.dirname(work)))
    emulator = [os.path.join(build, "bin", "zarvo-emulator"), "--clip-folder",
                os.path.join(os.path.dirname(work), "stand_in_clips")]
    with Emulator(*emulator) as emu:
        types = emu.stream_types(1)
        own = H264 in types and any(t in types for t in AAC)
    # Where the stand-in's own streams carry no picture and sound, it loops a clip instead.
    source = [] if own else ["--ts-file", make_clip(os.path.join(os.path.dirname(work),
                                                                  "kodi_test_clip.ts"))]

    c = Checks()
    c.saw("streams: " + ("the stand-in's own" if own else "a clip looped by the stand-in"))
    with Emulator(*emulator, *source) as emu:
        kodi = Kodi(work, env={"ZARVO_API_URL": emu.url, "ZARVO_SITE_URL": emu.url},
                    command=command)
        try:
            folder = kodi.install_addon_zip(zip_path)
            c.check(os.path.basename(folder) == ADDON_ID, "the zip unpacks to %s/" % ADDON_ID)
            kodi.seed_settings(ADDON_ID, {"login": emu.login, "password": emu.password,
                                          "enable_timeshift": True, "add_favorites_group": True,
                                          "streamer": 0})
            kodi.start()
            version = kodi.rpc("Application.GetProperties", {"properties": ["version"]})["version"]
            c.saw("Kodi %(major)d.%(minor)d %(tag)s, zip %(zip)s"
                  % dict(version, zip=os.path.basename(zip_path)))
            kodi.enable_addon(ADDON_ID)
            tv = check_catalogue(kodi, emu, c)
            check_guide(kodi, emu, tv[0], c)
            check_playback(kodi, tv[0], os.path.join(work, "kodi_playing.png"), c)
            check_timeshift(kodi, c)
            check_switch(kodi, tv, os.path.join(work, "kodi_switched.png"), c)
        except (HarnessError, OSError, subprocess.SubprocessError) as e:
            c.check(False, "the run went through: %s" % e)
        finally:
            code = kodi.quit()
            c.check(code == 0, "Kodi exits cleanly with the add-on loaded (exit code %s)" % code)
        check_log(kodi, c)
        check_refused_login(emu, work + "_refused", zip_path, command, c)

    with open(os.path.join(work, "seen.txt"), "w") as f:
        f.write("\n".join(c.seen) + "\n")
    if c.failures:
        print("%d check(s) failed; Kodi's home and log: %s" % (len(c.failures), work))
        return 1
    print("all checks passed; what the test saw: %s" % os.path.join(work, "seen.txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
