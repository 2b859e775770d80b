#include "cmd/wyrelink-gui/webview/legacy/legacy.h"

namespace wy::webview::legacy {

const Error ErrEvaluationFailed = Error::New("evaluation failed");

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The page of an empty address: the newest engine mode, and the element the
// page's script mounts on.
constexpr std::string_view kBlankPage =
    "<!DOCTYPE html><html lang=\"en\"><head><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">"
    "</head><body><div id=\"app\"></div><script type=\"text/javascript\"></script></body></html>";

}  // namespace

Settings WithDefaults(Settings s) {
  if (s.Width == 0) s.Width = kDefaultWidth;
  if (s.Height == 0) s.Height = kDefaultHeight;
  if (s.Title.empty()) s.Title = kDefaultTitle;
  return s;
}

std::string DecodeDataHTML(std::string_view rest) {
  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = hexDigit(rest[i + 1]), lo = hexDigit(rest[i + 2]);
      // Not two hexadecimal digits: the "%" is a character of the page.
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += rest[i];
  }
  return out;
}

PageLoad PageFor(std::string_view url) {
  if (url.empty()) return {.write = true, .text = std::string(kBlankPage)};
  if (url.starts_with(kDataHTMLPrefix)) {
    return {.write = true, .text = DecodeDataHTML(url.substr(kDataHTMLPrefix.size()))};
  }
  return {.write = false, .text = std::string(url)};
}

std::string DocumentAddress(std::string_view url) {
  if (PageFor(url).write) return std::string(kBlankAddress);
  return std::string(url);
}

Point Centred(int desktopWidth, int desktopHeight, int outerWidth, int outerHeight) {
  return {(desktopWidth - outerWidth) / 2, (desktopHeight - outerHeight) / 2};
}

std::string EvalWrapper(std::string_view js) {
  std::string out = "(function(){";
  out += js;
  // On a line of its own: a script ending in a line comment keeps its end.
  out += "\n;})();";
  return out;
}

}  // namespace wy::webview::legacy
