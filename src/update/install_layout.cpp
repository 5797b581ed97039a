#include "update/install_layout.h"

#include <system_error>
#include <utility>

namespace parlowen::update {

namespace fs = std::filesystem;

std::string_view display_text(LayoutError error) {
  switch (error) {
    case LayoutError::NoExecutable: return "実行ファイルの場所を読めません";
    case LayoutError::NotInstalled: return "実行ファイルがインストール先（~/.local/lib/parlowen/<版>/bin/parlowen）にありません";
    case LayoutError::VersionFolder: return "版のフォルダーの名前が動いている版と違います";
    case LayoutError::CurrentNotLink: return "インストール先の current がシンボリックリンクではありません";
  }
  std::unreachable();
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<InstallLayout, LayoutError> install_layout_of(const fs::path& executable, std::string_view version) {
  if (!executable.is_absolute()) return std::unexpected(LayoutError::NoExecutable);
  const fs::path bin = executable.parent_path();
  const fs::path version_folder = bin.parent_path();
  const fs::path root = version_folder.parent_path();
  if (executable.filename() != "parlowen" || bin.filename() != "bin" || root.filename() != "parlowen" ||
      root.parent_path().filename() != "lib")
    return std::unexpected(LayoutError::NotInstalled);
  if (version.empty() || version_folder.filename() != fs::path(version))
    return std::unexpected(LayoutError::VersionFolder);

  std::error_code ec;
  const fs::file_status current = fs::symlink_status(root / "current", ec);
  if (fs::exists(current) && !fs::is_symlink(current)) return std::unexpected(LayoutError::CurrentNotLink);

  InstallLayout layout;
  layout.root = root;
  layout.running_version = std::string(version);
  return layout;
}

std::expected<InstallLayout, LayoutError> running_install_layout(std::string_view version) {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(LayoutError::NoExecutable);
  return install_layout_of(executable, version);
}

}  // namespace parlowen::update
