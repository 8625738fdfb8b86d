// The installer's program entry on Windows: the platform (COM as a
// single-threaded apartment, the application object), the title, the main
// window, the new-folder dialog created hidden, and the message loop until
// the main window closes. The exit code tells how the installer ended
// (TInstallOutcome).
#include "platform/win32/engine/WinText.h"  // <windows.h> without its OemToAnsi macro

#include <exception>

#include "installer/Main.h"
#include "installer/Texts.h"
#include "installer/UjMappa.h"
#include "platform/Exceptions.h"
#include "platform/TextServices.h"
#include "platform/win32/ui/Win32UI.h"
#include "resources/resource.h"

// The resource script and the logic name the same resources.
static_assert(IDR_DATAPACK == velmaro::kPayloadResourceId);
static_assert(IDI_VELMAROSETUP == velmaro::kIconResourceId);

namespace {

std::wstring ToWString(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

// Only a failure to build the windows themselves gets here.
void ReportFatal(const std::u16string& text) {
    MessageBoxW(nullptr, ToWString(text).c_str(), ToWString(velmaro::kAppTitle).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        za::ui::win32::TWin32Platform platform;
        za::ui::TApplication& app = platform.Application();
        app.SetTitle(velmaro::kAppTitle);
        velmaro::TfrmMain frmMain(platform.Bundle());
        velmaro::TfrmUjMappa frmUjMappa(app);
        app.Run(frmMain.Form());
        return frmMain.Outcome();
    } catch (const za::Exception& e) {
        ReportFatal(e.Message());
    } catch (const std::exception& e) {
        ReportFatal(za::Utf8ToWide(e.what()));
    }
    return velmaro::ioError;
}
