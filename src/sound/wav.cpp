// WAV writing and reading.
#include "sound/wav.h"

#include <cstring>

namespace parlowen::sound {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t get_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
bool tag_is(std::span<const std::uint8_t> b, std::size_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

}  // namespace

std::vector<std::uint8_t> write_wav_mono16(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  put_tag(out, "RIFF");
  put_u32(out, 36 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * 2);  // bytes per second
  put_u16(out, 2);                // bytes per frame
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_bytes);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::expected<WavPcm16, std::string> read_wav_pcm16(std::span<const std::uint8_t> image) {
  if (image.size() < 12 || !tag_is(image, 0, "RIFF") || !tag_is(image, 8, "WAVE"))
    return std::unexpected(std::string("not a RIFF WAVE image"));
  WavPcm16 wav;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= image.size();) {
    const std::uint32_t size = get_u32(image, at + 4);
    const std::size_t body = at + 8;
    if (size > image.size() - body) return std::unexpected(std::string("truncated chunk"));
    if (tag_is(image, at, "fmt ")) {
      if (size < 16) return std::unexpected(std::string("short format chunk"));
      if (get_u16(image, body) != 1 || get_u16(image, body + 14) != 16)
        return std::unexpected(std::string("not 16-bit PCM"));
      wav.channels = get_u16(image, body + 2);
      wav.sample_rate = get_u32(image, body + 4);
      have_format = true;
    } else if (tag_is(image, at, "data")) {
      if (!have_format) return std::unexpected(std::string("data before format"));
      if (wav.channels == 0 || wav.sample_rate == 0) return std::unexpected(std::string("empty format"));
      wav.data = image.subspan(body, size);
      return wav;
    }
    at = body + size + (size & 1);
  }
  return std::unexpected(std::string("no data chunk"));
}

}  // namespace parlowen::sound
