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

std::string EscapeArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
    } else if (c == '"') {
      out.append(slashes + 1, '\\');  // the backslashes before a quote, and the quote, are escaped
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  out.append(slashes, '\\');  // doubled before the closing quote
  out.push_back('"');
  return out;
}

std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line.push_back(' ');
    line += EscapeArg(a);
  }
  return line;
}

}  // namespace wy::util::desktop
