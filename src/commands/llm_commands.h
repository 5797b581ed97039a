#pragma once
// The local language model's page commands:
//
//   download_llm_model         fetches the model in a blocking job and reports
//                              its progress as "llm-model-progress" events
//   cancel_llm_model_download  inline: asks a running download to stop
//   delete_llm_model           clears the two model flags, stops the server,
//                              removes the model's files
//
// Threads: the two blocking bodies run on the runtime's blocking pool and may
// take minutes.

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app/app_handle.h"
#include "commands/dispatcher.h"
#include "common/clock.h"
#include "settings/settings_store.h"
#include "llm_model/llm_runtime.h"

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> llm_command_table();

// The download job: downloads with throttled progress events to every window,
// records llm_model_downloaded, brings the server in line and notifies the
// settings listener once more. The page's error code on failure.
[[nodiscard]] std::expected<void, std::string> download_llm_model_blocking(llm_model::LlmRuntime& runtime,
                                                                         settings::SettingsStore& settings,
                                                                         const app::AppHandle& app,
                                                                         std::shared_ptr<Clock> clock = system_clock());

// The delete job: refuses while a download runs ("busy"), clears both flags
// ("settings" when that fails), stops the server, removes the model's files
// ("busy" or "storage") and notifies the settings listener once more.
[[nodiscard]] std::expected<void, std::string> delete_llm_model_blocking(llm_model::LlmRuntime& runtime,
                                                                       settings::SettingsStore& settings);

}  // namespace parlowen::commands
