// Serving the page's files, compiled into the program, with a hook that may
// rewrite any response.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tb::shell {

struct AssetRequest {
  std::string method = "GET";
  std::string path;  // "/index.html"; "/" means the index
};

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using Middleware = std::function<void(const AssetRequest&, AssetResponse&)>;

class Assets {
 public:
  // `files` maps paths without the leading "/" ("index.html", "assets/app.js")
  // to bytes that live as long as the program.
  explicit Assets(std::map<std::string, std::string_view, std::less<>> files,
                  Middleware middleware = nullptr);

  AssetResponse Serve(const AssetRequest& request) const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  Middleware middleware_;
};

// The content type for a file name, by its extension.
std::string_view ContentTypeOf(std::string_view path);

}  // namespace tb::shell
