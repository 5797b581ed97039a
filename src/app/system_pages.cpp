// Licence notices and the sound settings; see system_pages.h.
#include "app/system_pages.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/log.h"
#include "common/utf8.h"
#include "app/restart.h"
#include "model_files/model_files.h"

namespace parlowen::app {

// Answers the page's requests about the licence notices, the desktop's sound settings and missing
// speech models. Failures are logged with their detail, while the caller gets only a short code,
// "missing" or "open". The notices functions share one lookup, so they agree on when the file
// counts as missing. The models help has two layers: the overload taking an AppHandle gathers the
// resource folder, environment and program path, and the other works from its arguments and the
// file system.
std::expected<std::filesystem::path, std::string> third_party_notices_file(const AppHandle& app) {
  const auto resources = app.shell->resource_dir();
  if (!resources) {
    log_fmt("同梱リソースの場所を取得できません: {}", resources.error());
    return std::unexpected(std::string("missing"));
  }
  std::filesystem::path file = *resources / kThirdPartyNotices;
  std::error_code ec;
  // With an error code passed in, a lookup that fails yields false instead of throwing, so it ends
  // as "missing" too.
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
    // Only the last error survives the loop: when both programs fail, the log shows pavucontrol's.
    failure = started.error();
  }
  log_fmt("システムのマイク設定を開けません: {}", failure);
  return std::unexpected(std::string("open"));
}

namespace {

constexpr std::string_view kFetchModels = "parlowen-fetch-models";
constexpr std::string_view kProgram = "parlowen";

// The file-type test is needed because access with X_OK also succeeds on a directory the user may
// search.
bool is_executable_file(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// Whether a directory of `path_list` (PATH's form) holds the executable `name`.
bool on_path(std::string_view path_list, std::string_view name) {
  while (true) {
    const std::size_t colon = path_list.find(':');
    // Without a colon left, the count is npos and substr takes the whole rest: "/usr/bin::/bin"
    // gives "/usr/bin", "" and "/bin", then the loop ends.
    const std::string_view dir = path_list.substr(0, colon);
    // A shell reads an empty entry as the current directory; it is skipped here, so a command
    // found only that way counts as not on PATH. An empty list therefore answers false.
    if (!dir.empty() && is_executable_file(std::filesystem::path(dir) / name)) return true;
    if (colon == std::string_view::npos) return false;
    path_list.remove_prefix(colon + 1);
  }
}

// `text` as one word a shell reads back unchanged: quoted when it holds
// anything but the characters of a plain path.
std::string shell_word(std::string_view text) {
  // Empty text goes on to the quoting below and becomes '', since a bare empty word would vanish
  // from a command line.
  if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") ==
                           std::string_view::npos)
    return std::string(text);
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `name` as a terminal runs it: the plain name when PATH finds it, else the
// first executable of `candidates` (absolute paths) by its full path, else
// the plain name.
std::string command_as_typed(std::string_view name, std::string_view path_list,
                             std::initializer_list<std::filesystem::path> candidates) {
  if (on_path(path_list, name)) return std::string(name);
  // Order is preference. The absolute-path test drops candidates built from an unknown folder:
  // with an empty home the launcher path is ".local/bin/parlowen", which would otherwise be looked
  // up from the current directory.
  for (const std::filesystem::path& candidate : candidates)
    if (!candidate.empty() && candidate.is_absolute() && is_executable_file(candidate))
      return shell_word(utf8::sanitize(candidate.native()));
  return std::string(name);
}

}  // namespace

SpeechModelsHelp speech_models_help(const std::filesystem::path& resources, std::string_view path_list,
                                    const std::filesystem::path& home, const std::filesystem::path& program) {
  SpeechModelsHelp help;
  help.models_folder = utf8::sanitize((resources / "models").native());
  std::error_code ec;
  help.recorded = std::filesystem::exists(resources / model_files::kDigestTableFile, ec);
  const model_files::ModelPaths paths = model_files::model_file_paths(resources);
  // One existing file is enough, so a partly copied set also counts as placed; after the first hit
  // the || skips further disk checks.
  for (const std::filesystem::path* file : {&paths.main_model, &paths.main_tokens, &paths.supplement_encoder,
                                            &paths.supplement_decoder, &paths.supplement_joiner,
                                            &paths.supplement_tokens})
    help.placed = help.placed || std::filesystem::exists(*file, ec);
  // Not on PATH: the launchers the installation made, else the files beside the program.
  const std::filesystem::path launchers = home / ".local/bin";
  help.fetch_command = command_as_typed(kFetchModels, path_list,
                                        {launchers / kFetchModels, program.parent_path() / kFetchModels});
  help.start_command = command_as_typed(kProgram, path_list, {launchers / kProgram, program});
  return help;
}

std::expected<SpeechModelsHelp, std::string> speech_models_help(const AppHandle& app) {
  const auto resources = app.shell->resource_dir();
  if (!resources) {
    log_fmt("同梱リソースの場所を取得できません: {}", resources.error());
    return std::unexpected(std::string("missing"));
  }
  // getenv gives null for an unset variable, and neither a string_view nor a path may be built
  // from null, hence the empty strings passed below.
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  std::error_code ec;
  // The link names the running file however it was started. If it cannot be read, an empty path is
  // passed on, and command_as_typed then skips the candidates made from it.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  SpeechModelsHelp help = speech_models_help(*resources, path != nullptr ? path : "", home != nullptr ? home : "",
                                             ec ? std::filesystem::path() : program);
  if (const auto last = app.records->get<LastModelCheck>()) help.problem = last->failure();
  return help;
}

}  // namespace parlowen::app
