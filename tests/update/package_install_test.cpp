// Unpacking update packages and swapping the installed version, in a fresh
// folder per test; the start of the new version and the exit are recorded.

#include "update/package_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "fakes/fake_process_control.h"
#include "support/expected.h"
#include "support/test_dir.h"
#include "update/package_fixtures.h"
#include "update/pending_update.h"

namespace parlowen::update {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

// Path and mode both matter: the path equals the program path in layout(), and the owner's execute
// bit is what makes this a program package. The same path with the default mode 0644 is refused
// with BadPackage further down.
const TarEntry kProgram = testing::tar_file("bin/parlowen", "#!/bin/sh\n", 0755);

// The package's bytes in a package file, as the download leaves them.
PackageFile file_of(std::string_view bytes) {
  auto file = PackageFile::holding(fs::temp_directory_path(), bytes);
  // A throw is used because the gtest ASSERT macros only work in functions returning void; gtest
  // reports the exception as a failure of the running test.
  if (!file) throw std::runtime_error("no package file");
  return std::move(*file);
}
std::expected<fs::path, UpdaterError> unpack_package(std::string_view bytes, std::string_view version,
                                                     const InstallLayout& layout) {
  // The qualifier is needed: lookup in update finds the function declared there directly and stops
  // before the unnamed namespace, so this calls the tested function and not this wrapper.
  return update::unpack_package(file_of(bytes), version, layout);
}
std::expected<void, UpdaterError> install_package(std::string_view bytes, std::string_view version,
                                                  const InstallLayout& layout, ProcessControl& process,
                                                  const std::function<void()>& before_exit) {
  return update::install_package(file_of(bytes), version, layout, process, before_exit);
}

// gtest builds a new fixture for each test, so folder and recorder start empty each time. Loops
// inside one test share them, and have to reset what they depend on.
class PackageInstallTest : public ::testing::Test {
 protected:
  PackageInstallTest() { fs::create_directories(root()); }
  // Only the versions and the link may remain: no staging folder, no temporary link.
  void TearDown() override {
    // directory_iterator leaves out "." and "..", so a dot name found here is a real leftover. It
    // runs after failed installs too, which must clean up just like successful ones.
    for (const auto& entry : fs::directory_iterator(root()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path() << " left behind";
  }
  fs::path root() const { return dir_.path() / "versions"; }
  // 1.3.0 is the running version in all these tests, whatever "current" names, and "--updated" is
  // the argument that must reach the end of the watcher's command line.
  InstallLayout layout() const { return {root(), "bin/parlowen", "1.3.0", {"--updated"}}; }
  // The watcher's arguments when "current" is to go back to `rollback`.
  std::vector<std::string> watch_args(const std::string& rollback) const {
    // The root is canonical because the temporary folder may itself lie behind a link. The pid is
    // this test's own: the fake only records the exit, so the process to wait for is the one
    // running the test.
    return {"--watch-update", fs::canonical(root()).string(), "bin/parlowen", "1.4.0", rollback,
            std::to_string(::getpid()), "30000", "--updated"};
  }

  testing::TempDir dir_;
  testing::FakeProcessControl process_;
};

TEST_F(PackageInstallTest, UnpacksFilesFoldersAndInnerLinks) {
  // Both rounds unpack to 1.4.0 in the same root, so the second also shows that a folder left from
  // an earlier unpacking, which "current" does not name, can be replaced.
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    // Paths come with and without the leading "./" and must end up in the same tree. "lib" has no
    // entry of its own, so its folder has to be created for the file in it.
    const std::string package = testing::make_tar(
        {testing::tar_dir("./"), testing::tar_dir("./bin/"), kProgram, testing::tar_file("./lib/libx.so.1", "elf"),
         testing::tar_symlink("lib/libx.so", "libx.so.1")},
        gzip);

    auto folder = unpack_package(package, "1.4.0", layout());
    ASSERT_OK(folder);
    EXPECT_EQ(*folder, fs::canonical(root()) / "1.4.0");
    EXPECT_EQ(testing::read_test_file(*folder / "bin/parlowen"), "#!/bin/sh\n");
    // Reading through the link shows that its target resolves inside the new folder; the next
    // check shows that it stayed a link and was not turned into a copy.
    EXPECT_EQ(testing::read_test_file(*folder / "lib/libx.so"), "elf");
    EXPECT_TRUE(fs::is_symlink(*folder / "lib/libx.so"));
    struct stat st {};
    ASSERT_EQ(::stat((*folder / "bin/parlowen").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  }
}

TEST_F(PackageInstallTest, TheUsersSpeechModelsComeAlongUnlessThePackageBringsItsOwn) {
  const fs::path running = root() / "1.3.0" / "resources";
  fs::create_directories(running / "models/asr");
  testing::write_test_file(running / "models/asr/tokens.txt", "tokens");
  testing::write_test_file(running / "models.sha256", "table");

  auto plain = unpack_package(testing::make_tar({kProgram}), "1.4.0", layout());
  ASSERT_OK(plain);
  EXPECT_EQ(testing::read_test_file(*plain / "resources/models/asr/tokens.txt"), "tokens");
  EXPECT_EQ(testing::read_test_file(*plain / "resources/models.sha256"), "table");

  // The running version is still 1.3.0 here, so the models come from there again. The choice is
  // made per item: the shipped table wins over "table", while tokens.txt, which the package lacks,
  // is still brought along.
  auto own = unpack_package(
      testing::make_tar({kProgram, testing::tar_file("resources/models.sha256", "shipped")}), "1.5.0", layout());
  ASSERT_OK(own);
  EXPECT_EQ(testing::read_test_file(*own / "resources/models.sha256"), "shipped");
  EXPECT_EQ(testing::read_test_file(*own / "resources/models/asr/tokens.txt"), "tokens");
}

TEST_F(PackageInstallTest, RefusesEveryEntryThatCouldLandOutsideTheFolder) {
  struct Case {
    const char* name;
    TarEntry entry;
  };
  // The rule for links is stricter than staying inside: "../bin" seen from bin/ leads back to
  // bin/, and "." to the link's own folder, yet both are refused. For files, "bin/../../escape"
  // goes down one level and up two, ending one above the package's folder.
  const Case cases[] = {
      {"absolute path", testing::tar_file("/tmp/parlowen-escape", "x")},
      {"parent folder", testing::tar_file("../escape", "x")},
      {"parent folder in the middle", testing::tar_file("bin/../../escape", "x")},
      {"link to an absolute target", testing::tar_symlink("bin/etc", "/etc")},
      {"link climbing out", testing::tar_symlink("bin/up", "../..")},
      {"link climbing inside", testing::tar_symlink("bin/up", "../bin")},
      {"link to its own folder", testing::tar_symlink("bin/self", ".")},
      {"hard link", testing::tar_hardlink("bin/hard", "/etc/passwd")},
      {"named pipe", testing::tar_fifo("bin/pipe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The valid program comes first, so the refusal can only be due to the second entry, and the
    // missing 1.4.0 folder shows that one bad entry discards the good ones before it as well.
    const std::string package = testing::make_tar({kProgram, c.entry});
    EXPECT_ERROR(unpack_package(package, "1.4.0", layout()), UpdaterError::Archive);
    EXPECT_FALSE(fs::exists(root() / "1.4.0"));
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
}

TEST_F(PackageInstallTest, RefusesToWriteThroughALinkMadeByAnEarlierEntry) {
  fs::create_directories(dir_.path() / "outside");
  // The link alone would pass, being relative and without dots like libx.so above. Writing
  // lib/planted would follow it to bin/planted, so the refusal concerns passing through a link at
  // all, even to a target inside the package.
  const std::string package =
      testing::make_tar({kProgram, testing::tar_symlink("lib", "bin"), testing::tar_file("lib/planted", "x")});
  EXPECT_ERROR(unpack_package(package, "1.4.0", layout()), UpdaterError::Archive);
  EXPECT_FALSE(fs::exists(root() / "1.4.0"));
}

TEST_F(PackageInstallTest, RefusesWhatIsNotAProgramPackage) {
  // Archive stands for bytes that cannot be unpacked, including an archive without entries.
  // BadPackage stands for an archive that unpacks but has no executable program at the layout's
  // path: first it is absent, then it has mode 0644.
  EXPECT_ERROR(unpack_package("not an archive at all", "1.4.0", layout()), UpdaterError::Archive);
  EXPECT_ERROR(unpack_package(testing::make_tar({}), "1.4.0", layout()), UpdaterError::Archive);
  EXPECT_ERROR(unpack_package(testing::make_tar({testing::tar_file("README", "x")}), "1.4.0", layout()),
               UpdaterError::BadPackage);
  EXPECT_ERROR(unpack_package(testing::make_tar({testing::tar_file("bin/parlowen", "x")}), "1.4.0", layout()),
               UpdaterError::BadPackage);
  // Only gzip: other decompressors may start external programs.
  EXPECT_ERROR(unpack_package(testing::make_filtered_tar({kProgram}, "compress"), "1.4.0", layout()),
               UpdaterError::Archive);
}

TEST_F(PackageInstallTest, SwapsTheLinkThenStartsTheNewVersionAndExits) {
  testing::write_test_file(root() / "1.3.0/bin/parlowen", "old");
  testing::write_test_file(root() / "1.2.0/bin/parlowen", "previous");
  testing::write_test_file(root() / "1.1.0/bin/parlowen", "older");
  testing::write_test_file(root() / "notes/keep", "not a version");
  // "current" names 1.2.0 while 1.3.0 runs, which separates two roles: the running version
  // supplies the watcher program, and the version "current" named is the one to go back to. Both
  // must survive the clean-up, and 1.1.0, which has neither role, must not.
  fs::create_directory_symlink("1.2.0", root() / "current");
  testing::write_test_file(root() / "1.4.0/stale", "left by an earlier attempt");
  bool hook_ran_before_swap = false;
  std::optional<PendingUpdate> recorded_before_swap;

  ASSERT_OK(install_package(testing::make_tar({kProgram}), "1.4.0", layout(), process_, [&] {
    // Link and record are read inside the hook because the link has already changed once
    // install_package returns. At this point the record must be on disk while the link still names
    // 1.2.0.
    hook_ran_before_swap = fs::read_symlink(root() / "current") == "1.2.0";
    recorded_before_swap = read_pending_update(root());
  }));

  EXPECT_TRUE(hook_ran_before_swap);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces. The two empty fields mean that neither a watcher nor an attempt has been noted yet.
  EXPECT_TRUE((recorded_before_swap == PendingUpdate{"1.4.0", "1.2.0", {}, {}})) << "the new version waits for its word";
  EXPECT_EQ(fs::status(root() / kPendingUpdateFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::read_symlink(root() / "current"), "1.4.0");
  EXPECT_FALSE(fs::exists(root() / "1.4.0/stale"));
  EXPECT_EQ(testing::read_test_file(root() / "1.3.0/bin/parlowen"), "old") << "the running version stays";
  EXPECT_EQ(testing::read_test_file(root() / "1.2.0/bin/parlowen"), "previous") << "the previous version stays";
  EXPECT_FALSE(fs::exists(root() / "1.1.0")) << "older versions go";
  EXPECT_TRUE(fs::exists(root() / "notes/keep"));
  ASSERT_EQ(process_.starts.size(), 1u);
  EXPECT_EQ(process_.starts[0].program, fs::canonical(root()) / "1.3.0/bin/parlowen") << "the running version watches";
  EXPECT_EQ(process_.starts[0].args, watch_args("1.2.0")) << "back to what current named";
  EXPECT_EQ(process_.exit_code, 0);
}

TEST_F(PackageInstallTest, AVersionThatCurrentAlreadyNamesIsOnlyStarted) {
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute link" : "relative link");
    fs::remove_all(root());
    testing::write_test_file(root() / "1.4.0/bin/parlowen", "installed");
    // The link may hold a bare name or a full path, and both must be recognised as naming 1.4.0.
    fs::create_directory_symlink(absolute ? fs::absolute(root() / "1.4.0") : fs::path("1.4.0"), root() / "current");
    process_.starts.clear();
    int hooks = 0;

    ASSERT_OK(install_package(testing::make_tar({kProgram}), "1.4.0", layout(), process_, [&] { ++hooks; }));

    EXPECT_EQ(testing::read_test_file(root() / "1.4.0/bin/parlowen"), "installed") << "never unpacked over";
    EXPECT_EQ(hooks, 1);
    ASSERT_EQ(process_.starts.size(), 1u);
    // "current" already names 1.4.0, so it cannot serve as the version to go back to; the layout's
    // running version takes its place.
    EXPECT_EQ(process_.starts[0].args, watch_args("1.3.0")) << "back to the running version";
    EXPECT_EQ(process_.exit_code, 0);
  }
}

TEST_F(PackageInstallTest, TheRunningVersionIsNeverReplaced) {
  testing::write_test_file(root() / "1.3.0/bin/parlowen", "running");
  // No "current" link exists here, so the layout's version alone has to protect the folder. The
  // package itself is valid, hence Io and not a package error.
  EXPECT_ERROR(unpack_package(testing::make_tar({kProgram}), "1.3.0", layout()), UpdaterError::Io);
  EXPECT_EQ(testing::read_test_file(root() / "1.3.0/bin/parlowen"), "running");
}

TEST_F(PackageInstallTest, FailedStartPutsTheLinkBack) {
  testing::write_test_file(root() / "1.3.0/bin/parlowen", "old");
  fs::create_directory_symlink("1.3.0", root() / "current");
  process_.start_failure = UpdaterError::InstallerStart;

  // The start comes after the swap, so its failure has to undo both the link and the record, and
  // the process must not exit. The empty hook must be skipped, since calling an empty
  // std::function throws.
  EXPECT_ERROR(install_package(testing::make_tar({kProgram}), "1.4.0", layout(), process_, {}),
               UpdaterError::InstallerStart);
  EXPECT_EQ(fs::read_symlink(root() / "current"), "1.3.0");
  EXPECT_EQ(process_.exit_code, std::nullopt);
  EXPECT_FALSE(fs::exists(root() / kPendingUpdateFile));
}

TEST_F(PackageInstallTest, BrokenPackageLeavesTheRunningVersionAndSkipsTheHook) {
  fs::create_directories(root() / "1.3.0");
  fs::create_directory_symlink("1.3.0", root() / "current");
  bool hook_ran = false;
  // Unpacking precedes the hook, the swap and the start, so a package refused there leaves all
  // three undone.
  EXPECT_ERROR(install_package(testing::make_tar({testing::tar_file("../x", "x")}), "1.4.0", layout(), process_,
                               [&] { hook_ran = true; }),
               UpdaterError::Archive);
  EXPECT_FALSE(hook_ran);
  EXPECT_EQ(fs::read_symlink(root() / "current"), "1.3.0");
  EXPECT_TRUE(process_.starts.empty());
}

}  // namespace
}  // namespace parlowen::update
