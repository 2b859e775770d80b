#include "util/desktop/desktop.h"

#include "base/fmt.h"
#include "base/stdlog.h"
#include "base/strings.h"

namespace wy::util::desktop {

Answer ShowMessageBox(BoxKind kind, std::string_view title, std::string_view message) {
  return detail::showMessageBox(kind, title, message);
}

void ErrorBox(std::string_view title, std::string_view message) {
  ShowMessageBox(BoxKind::kError, title, message);
}

void PlainBox(std::string_view title, std::string_view message) {
  ShowMessageBox(BoxKind::kPlain, title, message);
}

bool AskYesNo(std::string_view title, std::string_view message) {
  return AnsweredYes(ShowMessageBox(BoxKind::kQuestion, title, message));
}

bool AnsweredYes(Answer answer) { return answer == Answer::kYes; }

Error CheckLink(std::string_view address) {
  const std::string lower = ToLower(address.substr(0, 8));
  const size_t rest = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (rest == 0) return Errorf("not a web address: %q", address);
  if (rest == address.size() || address[rest] == '/' || address[rest] == '\\')
    return Errorf("no host in %q", address);
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return Errorf("control character in %q", address);
  return {};
}

void openBrowser(std::string_view address) {
  Error err = CheckLink(address);
  if (!err) err = detail::startProcess(OpenCommand(address));
  if (err) stdlog::Printf("could not open link: %v", err);
}

}  // namespace wy::util::desktop
