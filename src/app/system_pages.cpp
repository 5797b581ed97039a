// Licence notices and the sound settings; see system_pages.h.
#include "app/system_pages.h"

#include <system_error>
#include <vector>

#include "common/log.h"
#include "common/utf8.h"

namespace parlowen::app {

std::expected<std::filesystem::path, std::string> third_party_notices_file(const AppHandle& app) {
  const auto resources = app.shell->resource_dir();
  if (!resources) {
    log_fmt("同梱リソースの場所を取得できません: {}", resources.error());
    return std::unexpected(std::string("missing"));
  }
  std::filesystem::path file = *resources / kThirdPartyNotices;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    log_fmt("第三者ライセンスの表示を見つけられません: {}", utf8::sanitize(file.native()));
    return std::unexpected(std::string("missing"));
  }
  return file;
}

std::expected<void, std::string> show_third_party_notices(const AppHandle& app) {
  const auto file = third_party_notices_file(app);
  if (!file) return std::unexpected(file.error());
  if (const auto opened = app.opener->open(file->native()); !opened) {
    log_fmt("第三者ライセンスの表示を開けません: {}", opened.error());
    return std::unexpected(std::string("open"));
  }
  return {};
}

std::expected<std::string, std::string> third_party_notices_location(const AppHandle& app) {
  const auto file = third_party_notices_file(app);
  if (!file) return std::unexpected(file.error());
  return utf8::sanitize(file->native());
}

std::expected<void, std::string> open_microphone_privacy(const AppHandle& app) {
  // GNOME's settings on its sound page; else PulseAudio's mixer on its input tab.
  static const std::vector<std::vector<std::string>> kCandidates = {
      {"gnome-control-center", "sound"},
      {"pavucontrol", "--tab=4"},
  };
  std::string failure;
  for (const auto& argv : kCandidates) {
    const auto started = app.opener->spawn(argv);
    if (started) return {};
    failure = started.error();
  }
  log_fmt("Windows のマイク設定を開けません: {}", failure);
  return std::unexpected(std::string("open"));
}

}  // namespace parlowen::app
