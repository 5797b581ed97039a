#pragma once
// The page built into the program, served to WebKit under its own scheme
// (parlowen-app://localhost/index.html): every file with its content type
// and the page's content-security policy as a header; any other path is
// answered "not found", so nothing outside the embedded files can be named.
//
// Threads: call on the GTK main thread; WebKit calls the handler there too.

typedef struct _WebKitWebContext WebKitWebContext;

namespace parlowen::platform_linux {

// Registers the scheme with `context`, as a secure and CORS-enabled scheme.
// A context takes a scheme once: call it once per context.
void register_page_scheme(WebKitWebContext* context);

}  // namespace parlowen::platform_linux
