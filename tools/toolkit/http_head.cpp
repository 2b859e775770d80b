/*
 * Splits a request head into its request line and header fields, decides whether the connection
 * stays open, and names status codes. ParseHead stores header names in lower case, which KeepAlive
 * relies on for its lookup.
 */
#include "tools/toolkit/http_head.h"

#include "base/strings.h"

namespace wy::tools {

namespace {

// The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool HTTPRequest::KeepAlive() const {
  auto it = header.find("connection");
  const std::string c = it == header.end() ? "" : ToLower(it->second);
  // A missing header leaves c empty, which keeps HTTP/1.1 open and closes any other protocol.
  return proto == "HTTP/1.1" ? c != "close" : c == "keep-alive";
}

std::optional<HTTPRequest> ParseHead(std::string_view head) {
  HTTPRequest r;
  size_t eol = head.find("\r\n");
  // Without a line break eol is npos, so the whole head is the request line and the header loop is
  // skipped.
  std::string_view line = head.substr(0, eol);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  // Equal positions mean a single space. Any further spaces stay in the target.
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  r.proto = std::string(line.substr(sp2 + 1));
  while (eol != std::string_view::npos) {
    const size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view h =
        head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    // Only the first colon splits, so "Host: a:80" stores "a:80". A repeated name keeps its last
    // value.
    r.header[ToLower(trim(h.substr(0, colon)))] = std::string(trim(h.substr(colon + 1)));
  }
  return r;
}

std::string_view StatusText(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace wy::tools
