#pragma once

// MP4 files for the video tests, made with ffmpeg's colour and tone sources.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace plimo::testing {

inline std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A `seconds` long 320×180 video of one colour (0x3366cc) with a 440 Hz tone, its index at the
// front; `noisy` covers the colour with noise, which makes the file large enough that a seek reads
// from afar.
inline std::string flatVideoBytes(const std::filesystem::path& folder, int seconds = 3, bool noisy = false) {
  const auto file = folder / "flat.mp4";
  const std::string d = std::to_string(seconds);
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3366cc:s=320x180:d=" + d +
                              ":r=30 -f lavfi -i sine=f=440:d=" + d + (noisy ? " -vf noise=alls=80:allf=t" : "") +
                              " -c:v mpeg4 -q:v 2 -c:a aac -shortest -movflags +faststart '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
  return fileBytes(file);
}

// A one second `width`×`height` video of one colour (0x3366cc), five frames and no sound.
inline std::string silentVideoBytes(const std::filesystem::path& folder, int width, int height) {
  const auto file = folder / "silent.mp4";
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3366cc:s=" +
                              std::to_string(width) + "x" + std::to_string(height) +
                              ":d=1:r=5 -c:v mpeg4 -q:v 31 -movflags +faststart '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
  return fileBytes(file);
}

}  // namespace plimo::testing
