#pragma once
// An application handle over fakes, for the shell core's tests.

#include <memory>

#include "app/app_handle.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_opener.h"
#include "fakes/fake_shell.h"

namespace parlowen::testing {

struct FakeApp {
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<app::Records> records = std::make_shared<app::Records>();
  std::shared_ptr<app::DeepLinks> deep_links = std::make_shared<app::DeepLinks>(std::vector<std::string>{});

  [[nodiscard]] app::AppHandle handle(std::shared_ptr<Runtime> runtime = nullptr) const {
    return {shell, records, std::move(runtime), deep_links, opener, autostart, nullptr};
  }
};

}  // namespace parlowen::testing
