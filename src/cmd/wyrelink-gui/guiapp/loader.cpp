#include "cmd/wyrelink-gui/guiapp/loader.h"

namespace wy::gui {

namespace {

bool keep(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string LoaderAddress(std::string_view page) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "data:text/html,";
  out.reserve(out.size() + page.size() * 3);
  for (unsigned char c : page) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace wy::gui
