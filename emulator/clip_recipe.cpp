#include "clip_recipe.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "channel_marks.h"

namespace {

const int kDefaultKbps = 2000;
const char* const kFontFolder = "/usr/share/fonts/truetype/dejavu/";  // fonts-dejavu-core

bool FontsPresent() {
  static const bool present =
      access((std::string(kFontFolder) + "DejaVuSans.ttf").c_str(), R_OK) == 0 &&
      access((std::string(kFontFolder) + "DejaVuSans-Bold.ttf").c_str(), R_OK) == 0;
  return present;
}

// Text inside a filter graph: the characters that quote, separate or expand there become spaces.
std::string FilterText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\\':%,;[]=").find(c) != std::string_view::npos) {
      c = ' ';
    }
  }
  return out;
}

std::string DrawText(const std::string& font, const std::string& text, int size,
                     const std::string& x, const std::string& y, int border) {
  return "drawtext=fontfile=" + std::string(kFontFolder) + font + ":text=" + FilterText(text) +
         ":fontsize=" + std::to_string(size) +
         ":fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=" + std::to_string(border) +
         ":x=" + x + ":y=" + y + ":expansion=none";
}

std::string VideoFilter(const ClipRecipe& recipe) {
  std::string filter = "hue=h=" + std::to_string(recipe.channelId * 47 % 360);
  if (recipe.drawsText) {
    std::string tone =
        std::string(channel_marks::kProvider) + "  " + std::to_string(recipe.toneHz) + " Hz";
    filter += "," + DrawText("DejaVuSans-Bold.ttf", std::to_string(recipe.channelId), 96,
                             "(w-text_w)/2", "(h-text_h)/2-24", 12);
    filter += "," + DrawText("DejaVuSans.ttf", recipe.name, 28, "(w-text_w)/2", "h-text_h-20", 8);
    filter += "," + DrawText("DejaVuSans.ttf", tone, 14, "w-text_w-8", "8", 4);
  }
  return filter;
}

uint64_t Fnv1a(const std::vector<std::string>& parts) {
  uint64_t hash = 14695981039346656037ull;
  for (const std::string& part : parts) {
    for (unsigned char c : part + '\0') {
      hash = (hash ^ c) * 1099511628211ull;
    }
  }
  return hash;
}

}  // namespace

std::vector<std::string> ClipRecipe::FfmpegArguments(const std::string& ffmpeg,
                                                     const std::string& output) const {
  std::string kbps = std::to_string(videoKbps) + "k";
  std::string seconds = std::to_string(kPass90k / 90) + "ms";
  // The AAC encoder's priming adds a packet: one frame of tone less gives kAudioFrames packets
  // in ffmpeg 5 (which stops at the frame limit) and in ffmpeg 7 (which flushes past it) alike,
  // so the audio never runs into the next pass.
  std::string toneSeconds =
      std::to_string(((kAudioFrames - 1) * 1024 * 1000000ull + 47999) / 48000) + "us";
  return {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
          // The picture and the tone.
          "-f", "lavfi", "-i", "testsrc2=size=480x270:rate=25:duration=" + seconds, "-f", "lavfi",
          "-i",
          "sine=frequency=" + std::to_string(toneHz) + ":sample_rate=48000:duration=" + toneSeconds,
          "-vf", VideoFilter(*this),
          // The encoder's priming adds a frame; a frame limit on the video would cut the audio.
          "-frames:a", std::to_string(kAudioFrames),
          // A key frame every second, so a player that joins shows a picture soon; no B-frames.
          "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main", "-pix_fmt", "yuv420p",
          "-bf", "0", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-b:v", kbps,
          "-maxrate", std::to_string(videoKbps * 6 / 5) + "k", "-bufsize", kbps, "-c:a", "aac",
          "-b:a", "64k", "-ac", "1",
          // Tables often enough for a reader that joins late, a PCR with every frame.
          "-f", "mpegts", "-mpegts_service_id", std::to_string(std::min(channelId, 65535)),
          "-metadata", "service_provider=" + std::string(channel_marks::kProvider), "-metadata",
          "service_name=" + std::to_string(channelId) + " " + name, "-pat_period", "0.1",
          "-sdt_period", "0.2", "-pcr_period", "40", output};
}

std::string ClipRecipe::FileName() const {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(Fnv1a(FfmpegArguments("ffmpeg", "-"))));
  return "ch" + std::to_string(channelId) + "-" + std::to_string(videoKbps) + "k-" + hash + ".ts";
}

ClipRecipe MakeClipRecipe(int channelId, const std::string& name, int bitrateKbps) {
  int kbps = bitrateKbps > 0 ? bitrateKbps : kDefaultKbps;
  ClipRecipe recipe;
  recipe.channelId = channelId;
  recipe.name = name;
  // About 60 % of the stream for the picture, in steps of 100 kbit/s so that nearby rates share
  // a clip; audio and tables take some of the rest, null packets fill it.
  recipe.videoKbps = std::clamp(kbps * 6 / 10 / 100 * 100 - 100, 200, 1500);
  recipe.toneHz = 220 + 20 * (((channelId - 1) % 40 + 40) % 40);  // 220 to 1000 Hz
  recipe.drawsText = FontsPresent();
  return recipe;
}
