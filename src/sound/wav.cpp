// WAV writing and reading.
#include "sound/wav.h"

#include <array>
#include <cstring>

namespace parlowen::sound {
namespace {

// The header's fields at their fixed offsets, little-endian.
constexpr std::size_t kHeaderBytes = 44;
using Header = std::array<std::uint8_t, kHeaderBytes>;

void set_u32(Header& h, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) h.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void set_u16(Header& h, std::size_t at, std::uint16_t v) {
  h.at(at) = static_cast<std::uint8_t>(v);
  h.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void set_tag(Header& h, std::size_t at, const char (&tag)[5]) {
  for (std::size_t i = 0; i < 4; ++i) h.at(at + i) = static_cast<std::uint8_t>(tag[i]);
}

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
  Header header{};
  set_tag(header, 0, "RIFF");
  set_u32(header, 4, static_cast<std::uint32_t>(kHeaderBytes - 8) + data_bytes);
  set_tag(header, 8, "WAVE");
  set_tag(header, 12, "fmt ");
  set_u32(header, 16, 16);
  set_u16(header, 20, 1);  // PCM
  set_u16(header, 22, 1);  // mono
  set_u32(header, 24, sample_rate);
  set_u32(header, 28, sample_rate * 2);  // bytes per second
  set_u16(header, 32, 2);                // bytes per frame
  set_u16(header, 34, 16);
  set_tag(header, 36, "data");
  set_u32(header, 40, data_bytes);

  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + data_bytes);
  out.assign(header.begin(), header.end());
  for (const std::int16_t s : samples) {
    const auto v = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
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
