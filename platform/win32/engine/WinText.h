// Helpers shared by the Win32 bodies of the engine's platform layer.
#pragma once

#include <windows.h>

#include <string>

// winuser.h maps OemToAnsi to OemToCharA; the engine's function of that name
// must keep its own.
#undef OemToAnsi

namespace za::win32 {

// On Windows wchar_t is a UTF-16 code unit, so the engine's strings go to the
// wide API without conversion.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* WidePtr(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline wchar_t* WidePtr(std::u16string& s) { return reinterpret_cast<wchar_t*>(s.data()); }

}  // namespace za::win32
