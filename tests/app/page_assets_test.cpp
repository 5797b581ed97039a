// The page built into the program.
#include "app/page_assets.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace parlowen::app {
namespace {

std::string_view text_of(const PageAsset& asset) {
  return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
}

TEST(PageAssets, ServesTheEmbeddedIndexByItsPaths) {
  for (const std::string_view path : {"/index.html", "/", "", "index.html"}) {
    SCOPED_TRACE(path);
    const auto index = find_page_asset(path);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->mime, "text/html; charset=utf-8");
    EXPECT_TRUE(text_of(*index).starts_with("<!doctype html>"));
  }
  const auto script = find_page_asset("/assets/app.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->mime, "text/javascript; charset=utf-8");
}

TEST(PageAssets, TheIndexCarriesThePolicyTheSchemeSends) {
  const auto index = find_page_asset("/index.html");
  ASSERT_TRUE(index.has_value());
  const std::string meta = "content=\"" + std::string(kPageContentSecurityPolicy) + "\"";
  EXPECT_NE(text_of(*index).find(meta), std::string_view::npos) << meta;
}

TEST(PageAssets, NamesOutsideTheEmbeddedFilesAreNotFound) {
  for (const std::string_view path : {"/missing.html", "/../index.html", "/assets/../index.html", "//index.html",
                                      "/INDEX.HTML", "/assets", "/index.html/"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(find_page_asset(path).has_value());
  }
}

TEST(PageAssets, EmbeddedFilesAreSortedAndComplete) {
  const auto files = embedded_page_files();
  ASSERT_FALSE(files.empty());
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
  for (const EmbeddedFile& f : files) EXPECT_FALSE(f.bytes.empty()) << f.path;
}

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(mime_type_for("a/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("data.bin"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("html"), "application/octet-stream");
}

}  // namespace
}  // namespace parlowen::app
