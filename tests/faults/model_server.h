#pragma once
// A loopback server of one model file that honours "Range: bytes=N-", and
// the download of that file through the program's resumable download.

#include <string>
#include <string_view>

#include "common/sha256.h"
#include "fakes/fake_disk_space_probe.h"
#include "llm_model/model_download.h"
#include "llm_model/raw_http_server.h"

namespace parlowen::testing {

// `bytes` of a repeating pattern that no run of zeros hides a gap in.
inline std::string model_bytes(std::size_t bytes) {
  std::string s(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return s;
}

// Serves `model`, pausing `delay` before each 1 KiB when set.
inline RawHttpServer::Handler serve_model(const std::string& model,
                                         std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  return [&model, delay](const std::string& head) {
    std::size_t from = 0;
    if (const auto at = head.find("Range: bytes="); at != std::string::npos) from = std::stoull(head.substr(at + 13));
    RawHttpServer::Reply reply;
    if (from == 0) {
      reply.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(model.size()) + "\r\n";
    } else {
      reply.head = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(model.size() - from) +
                   "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(model.size() - 1) + "/" +
                   std::to_string(model.size()) + "\r\n";
    }
    reply.body = model.substr(from);
    reply.chunk_delay = delay;
    return reply;
  };
}

inline std::expected<void, llm_model::ModelDownloadError> download_model(const RawHttpServer& server,
                                                                         const std::string& model,
                                                                         const std::filesystem::path& file) {
  static const std::atomic<bool> never{false};
  FakeDiskSpaceProbe room;  // the check passes; the disk itself decides
  llm_model::DownloadTarget target;
  target.url = server.url();
  target.sha256 = sha256_hex(model);
  target.bytes = model.size();
  target.path = file;
  target.https_only = false;  // the scripted server speaks plain http
  return llm_model::download_resumable(target, never, room, [](std::uint64_t, bool, std::uint64_t) {});
}

}  // namespace parlowen::testing
