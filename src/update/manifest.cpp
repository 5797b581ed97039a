#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include "common/json_strict.h"
#include "common/utf8.h"
#include "update/minisign.h"

namespace parlowen::update {

std::expected<ReleasePackage, UpdaterError> read_manifest(std::string_view body, std::string_view platform) {
  auto parsed = json_strict::parse(body);
  if (!parsed) return std::unexpected(UpdaterError::ManifestNotJson);
  const nlohmann::json& root = *parsed;
  if (!root.is_object() || !root.contains("version") || !root["version"].is_string() ||
      !root.contains("platforms") || !root["platforms"].is_object())
    return std::unexpected(UpdaterError::ManifestUnreadable);

  const nlohmann::json& platforms = root["platforms"];
  const auto entry = platforms.find(std::string(platform));
  if (entry == platforms.end()) return std::unexpected(UpdaterError::NoPlatformPackage);
  const nlohmann::json& p = *entry;
  if (!p.is_object() || !p.contains("url") || !p["url"].is_string() || !p.contains("size") ||
      !p["size"].is_number_unsigned() || !p.contains("signature") || !p["signature"].is_string())
    return std::unexpected(UpdaterError::ManifestUnreadable);

  auto signature = decode_base64(p["signature"].get<std::string>());
  if (!signature || !utf8::is_valid(*signature) || signature->find('\0') != std::string::npos)
    return std::unexpected(UpdaterError::SignatureDecode);
  return ReleasePackage{root["version"].get<std::string>(), p["url"].get<std::string>(),
                        p["size"].get<std::uint64_t>(), std::move(*signature)};
}

}  // namespace parlowen::update
