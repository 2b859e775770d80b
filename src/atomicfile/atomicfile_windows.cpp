#include <windows.h>

#include <algorithm>
#include <random>

#include "atomicfile/atomicfile.h"
#include "base/os.h"
#include "base/win_strings.h"

namespace wy::atomicfile {
namespace {

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1000000000);
}

}  // namespace

Error WriteFile(const std::string& path, std::string_view data, int /*perm*/) {
  std::string tmp;
  std::wstring wtmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
    tmp = path + ".tmp" + randomSuffix();
    wtmp = Utf8ToWide(tmp);
    h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return PathError("open", tmp, LastSysError());
    }
  }
  if (h == INVALID_HANDLE_VALUE) return PathError("open", tmp, SysError(ERROR_FILE_EXISTS));

  auto fail = [&](std::string_view op, Error err) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(wtmp.c_str());
    return PathError(op, tmp, err);
  };
  for (size_t off = 0; off < data.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr)) return fail("write", LastSysError());
    off += n;
  }
  if (!FlushFileBuffers(h)) return fail("sync", LastSysError());
  BOOL closed = CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  if (!closed) return fail("close", LastSysError());
  // Replaces an existing target; the rename itself reaches the disk before we return.
  if (!MoveFileExW(wtmp.c_str(), Utf8ToWide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error err = LastSysError();
    DeleteFileW(wtmp.c_str());
    return Error::Wrap("rename " + tmp + " " + path + ": " + err.Message(), err);
  }
  return {};
}

}  // namespace wy::atomicfile
