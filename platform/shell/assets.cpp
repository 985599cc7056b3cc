/*
 * Answers requests for the page's files from a map held in memory. Serve turns the request path
 * into a map key, picks the status and body, and takes the type from the file's extension. The
 * middleware runs last, so it can change error answers as well as files.
 */
#include "platform/shell/assets.h"

#include <array>

namespace tb::shell {

Assets::Assets(std::map<std::string, std::string_view, std::less<>> files, Middleware middleware)
    : files_(std::move(files)), middleware_(std::move(middleware)) {}

AssetResponse Assets::Serve(const AssetRequest& request) const {
  // Strips every leading slash, so "//index.html" finds the same entry as "/index.html"; the
  // middleware still gets the path as it was sent.
  std::string_view path = request.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  AssetResponse response;
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "method not allowed";
  } else if (auto it = files_.find(path); it == files_.end()) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "not found";
  } else {
    response.content_type = ContentTypeOf(path);
    if (request.method == "GET") response.body = it->second;
  }
  if (middleware_) middleware_(request, response);
  return response;
}

std::string_view ContentTypeOf(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The dot is part of each ending, so "a.mjs" cannot match ".js" and the table's order does not
    // matter. A bare ".js" gets the default.
    if (path.size() > ext.size() && path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace tb::shell
