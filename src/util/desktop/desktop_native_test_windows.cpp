// The real message box and clipboard (under Wine here): the box is found by
// its title and answered by posting the button's command, as a person would
// press it.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/strings.h"
#include "util/desktop/desktop.h"

namespace wy::util::desktop {
namespace {

// Presses button on the box titled title once it shows.
std::jthread pressWhenShown(const wchar_t* title, WPARAM button) {
  return std::jthread([=](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (HWND box = FindWindowW(L"#32770", title)) {
        PostMessageW(box, WM_COMMAND, button, 0);
        return;
      }
      Sleep(10);
    }
  });
}

TEST(DesktopWin32Test, QuestionAndErrorBoxesReportTheButton) {
  struct Case {
    BoxKind kind;
    const wchar_t* title;
    const char* titleUtf8;
    WPARAM button;
    Answer want;
  } cases[] = {
      {BoxKind::kQuestion, L"允许本机作为网络出口节点？", "允许本机作为网络出口节点？", IDYES, Answer::kYes},
      {BoxKind::kQuestion, L"确认启用无人值守模式?", "确认启用无人值守模式?", IDNO, Answer::kNo},
      {BoxKind::kError, L"错误", "错误", IDOK, Answer::kOK},
  };
  for (const auto& c : cases) {
    auto presser = pressWhenShown(c.title, c.button);
    EXPECT_EQ(ShowMessageBox(c.kind, c.titleUtf8, "message\n\ttext"), c.want) << c.titleUtf8;
  }
}

TEST(DesktopWin32Test, ClipboardHoldsUnicodeText) {
  const std::string text = "当前设备 100.64.0.7";
  ASSERT_FALSE(SetClipboardText(text));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(h, nullptr);
  std::wstring got(static_cast<const wchar_t*>(GlobalLock(h)));
  GlobalUnlock(h);
  CloseClipboard();
  EXPECT_EQ(got, L"当前设备 100.64.0.7");
}

TEST(DesktopWin32Test, LinksOpenWithTheSystemsRundll32) {
  std::string path = OpenCommand("https://example.test/")[0];
  EXPECT_EQ(path, SystemProgram("rundll32.exe"));
  ASSERT_TRUE(path.ends_with("\\rundll32.exe")) << path;
  std::u16string w = Utf8ToUtf16(path);
  EXPECT_NE(GetFileAttributesW(std::wstring(w.begin(), w.end()).c_str()), INVALID_FILE_ATTRIBUTES) << path;
}

}  // namespace
}  // namespace wy::util::desktop
