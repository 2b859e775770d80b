#pragma once

// Small desktop services of the tray: modal message boxes, text on the
// clipboard and opening an address with the user's default handler.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/strings.h"

namespace wy::util::desktop {

// The buttons and icon of a box.
enum class BoxKind {
  kError,     // error icon, OK
  kQuestion,  // question icon, Yes and No, No the default
  kPlain,     // no icon, OK
};

// How a box was answered, with Win32's numbers (IDOK, IDCANCEL, IDYES, IDNO);
// kFailed when no box could be shown.
enum class Answer { kFailed = 0, kOK = 1, kCancel = 2, kYes = 6, kNo = 7 };

// Shows a modal box without an owner window and waits for the answer.
Answer ShowMessageBox(BoxKind kind, std::string_view title, std::string_view message);

// The error box: error icon and OK.
void ErrorBox(std::string_view title, std::string_view message);
// The plain box: no icon, OK.
void PlainBox(std::string_view title, std::string_view message);
// The question box: true only when the answer is Yes.
bool AskYesNo(std::string_view title, std::string_view message);
// Whether an answer to the question box counts as Yes: a closed box, or one
// that could not be shown, is No.
bool AnsweredYes(Answer answer);

// Puts text (UTF-8) on the clipboard as Unicode text.
Error SetClipboardText(std::string_view text);

// Starts the platform's opener for address without a shell and without
// waiting; a failure is logged as "could not open link: %v". Only web
// addresses are opened (CheckLink): the addresses come from the daemon and
// the page, and the openers would also start programs and open files.
void openBrowser(std::string_view address);

// No error when address is an http or https address with a
// host and no control characters; else why it is not opened.
Error CheckLink(std::string_view address);

// The program and arguments that openBrowser starts.
std::vector<std::string> OpenCommand(std::string_view address);

// Command lines are built in base; callers here know them by these names.
using wy::CommandLine;
using wy::EscapeArg;

// The full path of a program that comes with the system, such as
// "rundll32.exe" or "WindowsPowerShell\v1.0\powershell.exe" (Windows: below
// the system directory, so that no file of the same name in the working
// directory or on the search path is started instead). Linux: rel unchanged.
std::string SystemProgram(std::string_view rel);

namespace detail {
// Per platform.
Answer showMessageBox(BoxKind kind, std::string_view title, std::string_view message);
Error startProcess(const std::vector<std::string>& argv);
}  // namespace detail

}  // namespace wy::util::desktop
