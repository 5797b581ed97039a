// The page's screens in the web engine that shows them: the page as built
// into the program, served by the program's page scheme into a WebKit web
// view of a real desktop session, with tests/page/webkit/harness.js standing
// in for the shell's bridge. Each test of a suite in tests/page/webkit runs in a
// freshly loaded page (its address carries the test's number, for a set-up
// that must run before the page starts); a failure names the test and the
// calls it saw.
//
// Single-threaded: everything runs on the test's thread, which iterates the
// GLib main loop while it waits (each wait has a limit).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/page_scheme.h"
#include "desktop/test_display.h"

// GTK, fontconfig and WebKit keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\nleak:libglib-2.0\n"
         "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libfontconfig\nleak:libpango\nleak:libcairo\n"
         "leak:libharfbuzz\nleak:libatk\nleak:libdbus\nleak:libepoxy\nleak:libEGL\nleak:libGL\n";
}

namespace parlowen {
namespace {

constexpr guint kWaitLimitMs = 60'000;

std::string read_source(const std::string& name) {
  std::ifstream in(std::string(PARLOWEN_PAGE_TESTS) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "cannot read " << name;
  return text.str();
}

// A window with one web view whose pages get the harness and one suite.
class PageView {
 public:
  explicit PageView(const std::string& suite) {
    gtk_init(nullptr, nullptr);
    context_ = webkit_web_context_new_ephemeral();
    platform_linux::register_page_scheme(context_);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& name : {std::string("harness.js"), suite}) {
      WebKitUserScript* script = webkit_user_script_new(
          read_source(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 700);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<PageView*>(self)->loaded_ = true;
                     }),
                     this);
  }
  ~PageView() {
    gtk_widget_destroy(window_);
    g_object_unref(context_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // Loads index.html with `query` afresh; false when it did not finish in time.
  bool load(const std::string& query) {
    loaded_ = false;
    webkit_web_view_load_uri(view_, ("parlowen-app://localhost/index.html" + query).c_str());
    return iterate_until([&] { return loaded_; });
  }

  // Runs `body` as an async function with the string argument `arg` and
  // answers its result as text, or nullopt (with a failure) when it threw or
  // did not finish in time.
  std::optional<std::string> call(const std::string& body, const std::string& arg) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "arg", g_variant_new_string(arg.c_str()));
    struct Pending {
      bool done = false;
      std::optional<std::string> result;
    } pending;
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            p->result = text;
            g_free(text);
            g_object_unref(value);
          } else {
            ADD_FAILURE() << "script failed: " << error->message;
            g_error_free(error);
          }
          p->done = true;
        },
        &pending);
    if (!iterate_until([&] { return pending.done; })) {
      ADD_FAILURE() << "no answer from the page for: " << body;
      return std::nullopt;
    }
    return pending.result;
  }

 private:
  template <typename Condition>
  bool iterate_until(Condition done) {
    const gint64 deadline = g_get_monotonic_time() + gint64{kWaitLimitMs} * 1000;
    while (!done()) {
      if (g_get_monotonic_time() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool loaded_ = false;
};

// Runs every test of `suite` in a page loaded with `query`.
void run_suite(const std::string& suite, const std::string& query) {
  PageView page(suite);
  ASSERT_TRUE(page.load(query));
  const auto listed = page.call("return JSON.stringify(window.__pageTest.names());", "");
  ASSERT_TRUE(listed.has_value());
  const auto names = nlohmann::json::parse(*listed).get<std::vector<std::string>>();
  ASSERT_FALSE(names.empty());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    // The test's number lets its set-up run before the page starts.
    ASSERT_TRUE(page.load(query + (query.empty() ? "?" : "&") + "test=" + std::to_string(i)));
    const auto failure = page.call("return await window.__pageTest.run(arg);", name);
    EXPECT_EQ(failure.value_or("no answer"), "") << name;
  }
}

class PageScreens : public testing::DesktopTest {};

TEST_F(PageScreens, MainWindow) { run_suite("main_page.test.js", ""); }

TEST_F(PageScreens, Pill) { run_suite("pill_page.test.js", "?view=pill"); }

}  // namespace
}  // namespace parlowen
