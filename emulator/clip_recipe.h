// What a channel's watchable clip looks like and the ffmpeg command that makes it: a moving test
// picture in the channel's own hue with its number and name drawn on it, a sine tone of its own
// pitch, H.264 and AAC in MPEG-TS, the SDT naming the channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ClipRecipe {
  // 4.8 s holds whole video frames (120 at 25 a second) and whole AAC frames (225 of 1024
  // samples at 48 kHz), so one pass ends exactly where the next begins; the tone's pitch is a
  // multiple of 5 Hz for the same reason.
  static constexpr uint64_t kPass90k = 432000;
  static constexpr int kAudioFrames = 225;

  int channelId = 0;
  std::string name;
  int videoKbps = 0;
  int toneHz = 0;
  bool drawsText = false;  // false when no font was found

  std::vector<std::string> FfmpegArguments(const std::string& ffmpeg,
                                           const std::string& output) const;
  // "ch5-1100k-<hash of the command>.ts": a changed recipe is a new file.
  std::string FileName() const;
};

// The clip for a stream at `bitrateKbps` (0, unpaced, gets the default rate's clip).
ClipRecipe MakeClipRecipe(int channelId, const std::string& name, int bitrateKbps);
