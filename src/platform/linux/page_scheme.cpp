// The page scheme; see page_scheme.h.
#include "platform/linux/page_scheme.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/page_assets.h"
#include "platform/linux/gtk_shell.h"

namespace parlowen::platform_linux {
namespace {

// Lets a unique_ptr own one reference to a GObject; the object lives on while others hold theirs.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

// WebKit calls this for each request under the scheme. Both branches must finish the request, or
// the page would wait for it.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto asset = app::find_page_asset(path != nullptr ? path : "");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path != nullptr ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream does not copy the bytes and, with no destroy function, does not free them. They
  // must stay valid until WebKit has read them, which can be after this function returns.
  const std::unique_ptr<GInputStream, GObjectUnref> stream(
      g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
  const std::unique_ptr<WebKitURISchemeResponse, GObjectUnref> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  // The std::string supplies the closing NUL that the C call needs.
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->mime).c_str());
  // The policy also as a header: it holds from the first byte, before the
  // page's own meta tag is parsed. The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(app::kPageContentSecurityPolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// Call this before a page of the scheme is loaded in the context. kPageScheme.data() can serve as
// a C string only because the view covers a whole literal.
void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme.data(), serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure makes WebKit treat the scheme like https, for instance for mixed content; CORS-enabled
  // lets it take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme.data());
}

}  // namespace parlowen::platform_linux
