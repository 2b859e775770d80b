#pragma once

// System functions bound by name at first use, from DLLs loaded by full path
// out of the system directory (never from the program's or the current
// directory, where a planted DLL of the same name could sit). For
// *_windows.cpp files only.

#include <expected>
#include <string>

#include "base/error.h"

namespace wy::util::winutil {

// The address of function fn of dll (e.g. L"advapi32.dll") in the system
// directory, or why it cannot be had.
std::expected<void*, Error> FindSystemProc(const wchar_t* dll, const char* fn);

// FindSystemProc, ending the process with the reason when the function is
// missing: the program cannot work without it.
void* MustFindSystemProc(const wchar_t* dll, const char* fn);

// Binds F (a function pointer type) once, at its first use:
//   static const auto dup = SystemProc<decltype(&::DuplicateTokenEx)>(L"advapi32.dll", "DuplicateTokenEx");
template <class F>
F SystemProc(const wchar_t* dll, const char* fn) {
  return reinterpret_cast<F>(MustFindSystemProc(dll, fn));
}

}  // namespace wy::util::winutil
