#include "util/desktop/desktop.h"

#include "base/stdlog.h"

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

void openBrowser(std::string_view address) {
  if (Error err = detail::startProcess(OpenCommand(address))) stdlog::Printf("could not open link: %v", err);
}

}  // namespace wy::util::desktop
