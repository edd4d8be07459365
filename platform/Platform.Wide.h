// What the Win32 implementations of the platform units share: UTF-8 <-> UTF-16 for the system's
// wide-character calls, and the translation of Win32 error codes into the platform's TOsError.
// Only the *.Win32.cpp sources include it; nothing outside platform/ sees a Windows type.
#pragma once

#include <windows.h>

#include <string>

#include "platform/Platform.File.h"

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string Utf8(const wchar_t* wide, size_t length);
// A path for the wide calls: "/" becomes "\".
std::wstring WidePath(const std::string& path);

// The engine compares a few error values with errno names (ENOENT, EEXIST, ENOTEMPTY...); Win32
// codes with such a meaning become that value, every other code is kept beside them, so that
// OsErrorText can still give the system's own text for it.
TOsError OsErrorOf(DWORD code);
TOsError LastOsError();
// The Win32 code behind a TOsError, for the system's message text.
DWORD Win32CodeOf(TOsError error);

inline HANDLE AsHandle(TOsHandle h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
// 64-bit Windows keeps kernel handles within 32 bits, so that they pass between 32- and 64-bit
// processes; the platform's int handle holds one without loss.
inline TOsHandle FromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kOsNoHandle : static_cast<TOsHandle>(reinterpret_cast<intptr_t>(h));
}

// Every share mode that lets another program read, and lets this one rename what it holds.
constexpr DWORD kShareReadDelete = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0);
