// Process entry: the desktop shell with the program's start-up hook, wired to
// the Linux back ends of the core's seams.
#include <filesystem>
#include <memory>
#include <string>

#include "app/startup.h"
#include "common/clock.h"
#include "controller/thread_spawner.h"
#include "data_location/data_folder.h"
#include "platform/linux/app_main.h"
#include "platform/linux/factories.h"
#include "update/feed_updater.h"
#include "update/http_fetch.h"
#include "update/package_install.h"

namespace {

using namespace parlowen;

// Global shortcuts where the X display cannot be reached: every registration
// fails, so the hotkey reads as not registered.
class NoGlobalShortcuts final : public hotkey::GlobalShortcuts {
 public:
  std::expected<void, hotkey::ShortcutError> register_shortcut(const hotkey::Shortcut&) override {
    return std::unexpected(hotkey::ShortcutError::Disconnected);
  }
  std::expected<void, hotkey::ShortcutError> unregister_shortcut(const hotkey::Shortcut&) override {
    return std::unexpected(hotkey::ShortcutError::NotRegistered);
  }
};

// The window in front, from the X window system (none without one).
class ForegroundFromWindowSystem final : public controller::ForegroundWindow {
 public:
  explicit ForegroundFromWindowSystem(std::shared_ptr<WindowSystem> windows) : windows_(std::move(windows)) {}
  controller::WindowHandle foreground_window() override { return windows_ ? windows_->foreground_window() : 0; }

 private:
  const std::shared_ptr<WindowSystem> windows_;
};

// Installed releases live in <root>/<version>/bin/parlowen beside the link
// <root>/current; the root is three levels above the running executable.
update::InstallLayout install_layout() {
  update::InstallLayout layout;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) layout.root = exe.parent_path().parent_path().parent_path();
  return layout;
}

std::expected<void, std::string> setup(const app::AppHandle& app) {
  app::StartupServices services;

  std::shared_ptr<hotkey::GlobalShortcuts> shortcuts;
  if (auto x11 = platform_linux::make_x11_global_shortcuts(app::make_shortcut_handler(app)); x11)
    shortcuts = std::move(*x11);
  else
    shortcuts = std::make_shared<NoGlobalShortcuts>();
  std::shared_ptr<WindowSystem> windows;
  if (auto x11 = platform_linux::make_x11_window_system(); x11) windows = std::move(*x11);

  services.engine.shortcuts = std::move(shortcuts);
  services.engine.windows = std::make_shared<ForegroundFromWindowSystem>(std::move(windows));
  services.engine.clock = system_clock();
  services.engine.timer = make_thread_timer();
  services.engine.threads = controller::system_thread_spawner();

  services.tray = platform_linux::make_tray_indicator({});
  services.data_folder = []() -> std::expected<std::filesystem::path, std::string> {
    auto folder = data_location::resolve_data_folder();
    if (!folder) return std::unexpected(std::string(data_location::display_text(folder.error())));
    return *folder;
  };
  services.init_llm = app::init_llm_formatting;
  services.updater = update::make_feed_updater_service(
      update::build_time_update_config(app.shell->package_version(), install_layout()), update::make_curl_fetcher(),
      update::make_process_control());
  return app::setup_app(app, services);
}

}  // namespace

int main(int argc, char** argv) { parlowen::platform_linux::run_app(argc, argv, setup); }
