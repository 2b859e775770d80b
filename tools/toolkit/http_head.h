#pragma once

// The request heads and status lines of the stand-ins' small HTTP/1.x servers.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wy::tools {

struct HTTPRequest {
  std::string method, target, proto;
  std::map<std::string, std::string> header;  // names in lower case, values trimmed

  // Whether the connection stays open after the answer: HTTP/1.1 unless
  // "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
  bool KeepAlive() const;
};

// The head without its closing blank line; nothing when the request line is
// not "METHOD target proto".
std::optional<HTTPRequest> ParseHead(std::string_view head);

// "OK", "Not Found", ... for the status line.
std::string_view StatusText(int code);

}  // namespace wy::tools
