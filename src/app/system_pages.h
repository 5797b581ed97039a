#pragma once
// The licence notices shipped with the program, the system's sound input
// settings, opened on the page's request, and how to add the speech models.
//
// Threads: any thread; nothing here waits for a started program.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "model_files/model_files.h"

namespace parlowen::app {

// The notices file below the resource folder.
inline constexpr std::string_view kThirdPartyNotices = "licenses/THIRD_PARTY_NOTICES.txt";

// The notices file's path, or the code "missing" when the resource folder
// cannot be resolved (logged "同梱リソースの場所を取得できません: {}") or the path
// is not a regular file (logged "第三者ライセンスの表示を見つけられません: {}").
[[nodiscard]] std::expected<std::filesystem::path, std::string> third_party_notices_file(const AppHandle& app);

// Opens the notices file with its default application: success, "missing",
// or "open" when the opener cannot be started (logged
// "第三者ライセンスの表示を開けません: {}").
[[nodiscard]] std::expected<void, std::string> show_third_party_notices(const AppHandle& app);

// The notices file's path as text (bytes that are not UTF-8 become U+FFFD),
// or "missing".
[[nodiscard]] std::expected<std::string, std::string> third_party_notices_location(const AppHandle& app);

// Starts the desktop's sound input settings: the first of the known settings
// programs that starts. When none does, logs "システムのマイク設定を開けません: {}"
// with the last failure and answers the code "open", so that the page can
// tell the user (where no settings program is installed).
[[nodiscard]] std::expected<void, std::string> open_microphone_privacy(const AppHandle& app);

// What the home screen tells a user without speech models. A command is named
// the way a terminal finds it: its plain name when PATH holds it, else its
// full path (shell-quoted).
struct SpeechModelsHelp {
  std::string fetch_command;  // "parlowen-fetch-models", else the launcher's or the installed script's path
  std::string start_command;  // "parlowen", else the launcher's or this program's path
  std::string models_folder;  // where hand-placed model files go
  bool recorded = false;      // a digest table exists, so the models are there but failed their check
  bool placed = false;        // a model file other than the shipped voice-activity model is in place
  // Why the latest check failed (LastModelCheck); empty when unknown.
  std::optional<model_files::ModelCheckError> problem;
};

// `path_list` is PATH's value, `home` the home folder, `program` the running
// program's file (an installed program has the script beside it).
[[nodiscard]] SpeechModelsHelp speech_models_help(const std::filesystem::path& resources, std::string_view path_list,
                                                  const std::filesystem::path& home,
                                                  const std::filesystem::path& program);

// The same for this process, with the reason kept by LastModelCheck;
// "missing" when the resource folder is unknown.
[[nodiscard]] std::expected<SpeechModelsHelp, std::string> speech_models_help(const AppHandle& app);

}  // namespace parlowen::app
