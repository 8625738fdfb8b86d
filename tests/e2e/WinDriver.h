// What the end-to-end driver needs to drive another program's windows the way
// a user does, from inside the same Wine prefix: find its windows, read their
// texts, click buttons, type, wait for things with a bound, and take
// screenshots.
//
// Every wait pumps this thread's messages, so that windows of the driver (the
// font-change listener) answer the broadcasts of the program under test.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

/// A step that cannot go on (a window that never came): ends the case.
class Fatal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Utf8(std::wstring_view s);
std::wstring Wide(std::string_view utf8);
/// For messages: CR LF shown as "\r\n".
std::string Printable(std::wstring_view s);

/// Processes the messages waiting for this thread's windows.
void Pump();
/// Waits until done() is true, pumping messages; throws Fatal naming what
/// after timeout.
void WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, const std::string& what);

/// The text of a window of another process (WM_GETTEXT, with a timeout).
std::wstring TextOf(HWND hwnd);
std::wstring ClassOf(HWND hwnd);
/// Top-level windows of a process that are visible.
std::vector<HWND> VisibleTopWindows(DWORD pid);
/// The first visible top-level window of the process with that class, or
/// nullptr.
HWND FindTopWindow(DWORD pid, const std::wstring& className);
/// Every window below parent, depth first.
std::vector<HWND> Descendants(HWND parent);
/// The descendant with that window id, or nullptr.
HWND ChildById(HWND parent, int id);
/// The descendant button (or other control) whose text is caption.
HWND ChildByCaption(HWND parent, const std::wstring& caption);
/// Whether the window's own style has WS_VISIBLE (not its parents').
bool OwnVisible(HWND hwnd);

/// Clicks a button as the keyboard or mouse would: BM_CLICK, posted, so the
/// driver does not wait for what the click starts.
void Click(HWND button);
/// Types characters into a window (WM_CHAR, posted one by one).
void Type(HWND window, const std::wstring& text);

/// A picture of the screen area of a window.
struct Image {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;  ///< 0x00RRGGBB, rows top to bottom
    uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};
/// Repaints the window and everything in it, then captures its rectangle
/// once two captures in a row agree (bounded).
Image Capture(HWND hwnd);
void WritePng(const Image& image, const std::wstring& fileName);

}  // namespace e2e
