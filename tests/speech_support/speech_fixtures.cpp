// Speech fixtures; see speech_fixtures.h.
#include "speech_support/speech_fixtures.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_dir.h"

namespace parlowen::testing {
namespace {

const std::filesystem::path kFixtures = PARLOWEN_SPEECH_FIXTURES;

// Reads the "data" chunk of a 16-bit PCM WAV file.
std::vector<std::int16_t> read_wav(const std::filesystem::path& path) {
  const std::string bytes = read_test_file(path);
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      std::vector<std::int16_t> samples(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("no data chunk in " + path.string());
}

}  // namespace

std::filesystem::path speech_resource_dir() { return kFixtures / "resources"; }

model_files::ModelPaths speech_model_paths() { return model_files::model_file_paths(speech_resource_dir()); }

const SpeechFixture& phrases_fixture() {
  static const SpeechFixture fixture = [] {
    SpeechFixture f;
    f.samples = read_wav(kFixtures / "phrases.wav");
    std::istringstream lines(read_test_file(kFixtures / "phrases.txt"));
    std::string name;
    std::uint64_t start = 0, end = 0;
    while (lines >> name >> start) {
      if (name == "total") break;
      lines >> end;
      f.phrases.push_back({name, start, end});
    }
    return f;
  }();
  return fixture;
}

std::vector<std::int16_t> noise_fixture() { return read_wav(kFixtures / "noise3s.wav"); }

SpeechFixture repeated_phrases(double seconds) {
  const SpeechFixture& one = phrases_fixture();
  const auto want = static_cast<std::size_t>(seconds * 16000);
  SpeechFixture out;
  out.samples.reserve(want);
  while (out.samples.size() < want) {
    const std::uint64_t offset = out.samples.size();
    const std::size_t n = std::min(one.samples.size(), want - out.samples.size());
    out.samples.insert(out.samples.end(), one.samples.begin(), one.samples.begin() + static_cast<std::ptrdiff_t>(n));
    for (const Phrase& p : one.phrases)
      if (p.end <= n) out.phrases.push_back({p.name, p.start + offset, p.end + offset});
  }
  return out;
}

std::vector<float> to_float(const std::vector<std::int16_t>& samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  return out;
}

}  // namespace parlowen::testing
