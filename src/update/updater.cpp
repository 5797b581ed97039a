#include "update/updater.h"

#include <utility>

namespace parlowen::update {

UpdateFailureCategory category_of(UpdaterError error) {
  using enum UpdaterError;
  switch (error) {
    case Transport:
    case HttpStatus:
    case ManifestNotJson:
    case PackageSize:
      return UpdateFailureCategory::Network;
    case PublicKeyDecode:
    case SignatureDecode:
    case SignatureAlgorithm:
    case SignatureKey:
    case SignatureInvalid:
    case SignedVersionMismatch:
    case SignedVersionMissing:
      return UpdateFailureCategory::Verification;
    case Io:
    case InstallerStart:
      return UpdateFailureCategory::FileOrInstaller;
    case NoFeedAddress:
    case InsecureAddress:
    case BadAddress:
    case BadVersion:
    case ManifestUnreadable:
    case NoPlatformPackage:
    case PackageTooLarge:
    case NotInstalled:
    case Archive:
    case BadPackage:
    case Internal:
      return UpdateFailureCategory::Other;
  }
  std::unreachable();
}

std::string_view category_text(UpdateFailureCategory category) {
  switch (category) {
    case UpdateFailureCategory::Network: return "通信";
    case UpdateFailureCategory::Verification: return "検証";
    case UpdateFailureCategory::FileOrInstaller: return "ファイル・インストーラの起動";
    case UpdateFailureCategory::Other: return "その他";
  }
  std::unreachable();
}

std::string_view display_text(UpdaterError error) { return category_text(category_of(error)); }

}  // namespace parlowen::update
