#pragma once

// The token calls behind way 1 of start_as_user.h. For *_windows.cpp only.

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "base/error.h"

namespace wy::gui::install {

// What a token start is given besides the token and the arguments.
struct ProcAttr {
  std::string dir;               // working directory; empty: the caller's
  std::vector<std::string> env;  // "NAME=value"; empty: built from the token's user profile
  struct Sys {
    bool hideWindow = false;
    std::string cmdLine;  // explicit command line; empty: made from the arguments
    DWORD creationFlags = 0;
  } sys;
};

struct StartedProcess {
  DWORD pid = 0;
  HANDLE process = nullptr;  // the caller's to close
};

// CreateProcessWithTokenW of advapi32 with argv (program path first).
std::expected<StartedProcess, Error> CreateProcessWithTokenW(HANDLE token,
                                                             const std::vector<std::string>& argv,
                                                             const ProcAttr& attr);

// DuplicateTokenEx of advapi32; an invalid-argument error when the system
// fails without saying why.
Error DuplicateTokenEx(HANDLE token, DWORD access, SECURITY_ATTRIBUTES* attrs,
                       SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* out);

// A primary token of the user of the desktop shell's process.
std::expected<HANDLE, Error> getUserToken();

// The environment block CreateProcess* takes with CREATE_UNICODE_ENVIRONMENT,
// or why env cannot be one (a NUL inside, or an entry without '=').
std::expected<std::wstring, Error> environmentBlock(const std::vector<std::string>& env);

}  // namespace wy::gui::install
