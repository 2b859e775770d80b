// The executable's own resources, as wy_gui_resources adds them: version
// information, the product icon at every size, and the manifest.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "version/version.h"

namespace wy::gui::icons {
namespace {

std::wstring widen(std::string_view s) { return std::wstring(s.begin(), s.end()); }

std::vector<char> ownVersionInfo() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return {};
  DWORD handle = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(path, &handle));
  if (info.empty() || !GetFileVersionInfoW(path, 0, static_cast<DWORD>(info.size()), info.data())) return {};
  return info;
}

std::wstring stringValue(std::vector<char>& info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT len = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) || len == 0)
    return L"";
  return std::wstring(value, len - 1);  // the length counts the terminating zero
}

TEST(GuiResources, VersionInformation) {
  std::vector<char> info = ownVersionInfo();
  ASSERT_FALSE(info.empty()) << "no version resource";

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  // The release number "major.minor.patch" leads both texts and the numbers.
  const std::string release = version::Build().release;
  const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numeric, release);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  const struct {
    const wchar_t* name;
    std::wstring want;
  } cases[] = {
      {L"CompanyName", L"Wyrelink"},
      {L"ProductName", L"Wyrelink"},
      {L"FileDescription", L"Wyrelink GUI"},
      {L"OriginalFilename", L"wyrelink-gui.exe"},
      {L"FileVersion", widen(version::Long())},
      {L"ProductVersion", widen(version::Long())},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stringValue(info, c.name), c.want) << "value " << std::string(c.name, c.name + wcslen(c.name));
}

TEST(GuiResources, ProductIconAtEverySize) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  auto* dir = static_cast<BYTE*>(LockResource(LoadResource(self, group)));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(*reinterpret_cast<WORD*>(dir + 4), 5) << "images in the icon";

  for (int size : {16, 24, 32, 48, 256}) {
    SCOPED_TRACE(size);
    // The image the system picks for this size must be exactly that size.
    const int id = LookupIconIdFromDirectoryEx(dir, TRUE, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(id), RT_ICON);
    ASSERT_NE(image, nullptr);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(self, image)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, size);
    EXPECT_EQ(header->biHeight, 2 * size);
    EXPECT_EQ(header->biBitCount, 32);

    HANDLE icon = LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << GetLastError();
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &ii));
    BITMAP bm{};
    GetObjectW(ii.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, size);
    EXPECT_EQ(bm.bmHeight, size);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST(GuiResources, Manifest) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(res, nullptr);
  const std::string_view text(static_cast<const char*>(LockResource(LoadResource(self, res))),
                              SizeofResource(self, res));
  for (std::string_view want : {"Microsoft.Windows.Common-Controls", "6595b64144ccf1df", "PerMonitorV2",
                                "true/pm", "level=\"asInvoker\""}) {
    EXPECT_NE(text.find(want), std::string_view::npos) << want;
  }
  // The process runs with it: the common controls it loads are the version 6
  // assembly's, not the system folder's version 5.
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(comctl, path, MAX_PATH), 0u);
  std::wstring lower(path);
  for (wchar_t& c : lower) c = towlower(c);
  EXPECT_NE(lower.find(L"common-controls"), std::wstring::npos)
      << "loaded " << std::string(lower.begin(), lower.end());
  FreeLibrary(comctl);
}

}  // namespace
}  // namespace wy::gui::icons
