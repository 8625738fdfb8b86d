// The Win32 bodies of the installer's platform interfaces (platform/ui/): real
// windows, the registry, the shell, fonts and the program's resources.
//
// One TWin32Platform per program, made on the user-interface thread before
// any window: it initialises COM for that thread as a single-threaded
// apartment (the shell link needs it) and the common controls, and owns every
// service until it is destroyed.
//
// Windows made from a TFormSpec keep a fixed contract that tools outside the
// program (the end-to-end driver) rely on:
// - a form's window class is TFormSpec::ClassName;
// - a control's window id (GetDlgCtrlID) is kControlIdBase + its index in
//   the form's table, and its window parent is the window of its Parent row
//   (the form for rows without one);
// - buttons, labels and check boxes carry their caption as window text.
#pragma once

#include <memory>

#include "platform/ui/Platform.h"

namespace za::ui::win32 {

/// Window id of the first control of a form's table.
constexpr int kControlIdBase = 1000;

class TWin32Platform {
public:
    TWin32Platform();
    ~TWin32Platform();
    TWin32Platform(const TWin32Platform&) = delete;
    TWin32Platform& operator=(const TWin32Platform&) = delete;

    TApplication& Application();
    /// Every service, for the installer's logic.
    TUIPlatform& Bundle();

private:
    struct TServices;
    std::unique_ptr<TServices> FServices;
};

}  // namespace za::ui::win32
