// The system's text for a GetLastError() code.
#include <string>

#include "platform/Exceptions.h"
#include "platform/TextServices.h"
#include "platform/win32/engine/WinText.h"

namespace za {

std::u16string SysErrorMessage(uint32_t errorCode) {
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (n != 0 && buffer != nullptr) text.assign(reinterpret_cast<const char16_t*>(buffer), n);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end with CR LF; the text is embedded in longer messages.
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
    if (text.empty()) text = u"Unknown error " + Utf8ToWide(std::to_string(errorCode));
    return text;
}

}  // namespace za
