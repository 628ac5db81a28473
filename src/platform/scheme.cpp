// The embedded assets served over the "ov" scheme: each request is looked up
// in the compiled-in asset table and answered decompressed, with a content
// type that follows the file's extension. Nothing comes from disk or network.
#include "logging/log.hpp"
#include "platform/app_private.hpp"
#include "platform/assets.hpp"

namespace ov::platform {

// A secure, CORS-enabled scheme: ES modules, import maps, WebAssembly and
// isSecureContext then all work.
void App::register_scheme() {
  webkit_web_context_register_uri_scheme(web_ctx_, kScheme, &App::on_scheme_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_ctx_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void App::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  logging::guard([&] { static_cast<App*>(self)->serve(request); });
}

void App::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  auto fail = [&](const std::string& text) {
    logging::warn(kTarget, "asset request refused", {{"uri", uri}, {"error", text}});
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  };
  if (!uri.starts_with(kOrigin)) return fail("unknown host");
  const AssetEntry* entry = find_asset(ctx_.assets, path);
  if (!entry) return fail("asset not found: " + path);
  auto bytes = decompress_asset(*entry);
  if (!bytes) return fail("asset damaged: " + path);
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  gsize size = g_bytes_get_size(gbytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type(content_type_for(path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, so the page's fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace ov::platform
