// The Win32 application object: the title window, the message loops and the
// message boxes.
//
// The title lives on a window of its own that is shown with no size, as the
// program's task-bar button; every form is owned by it, so the forms (whose
// captions differ from the title) add no buttons of their own.
#include "platform/win32/ui/FormsWin32.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace za::ui::win32 {

namespace {

constexpr wchar_t kApplicationClass[] = L"TApplication";

// The program icon: the icon group with the lowest id in the program's
// resources, as the shell picks it.
HICON ProgramIcon(HINSTANCE instance, int size) {
    LPCWSTR first = nullptr;
    EnumResourceNamesW(
        instance, RT_GROUP_ICON,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
            *reinterpret_cast<LPCWSTR*>(param) = name;
            return FALSE;  // the first one is enough
        },
        reinterpret_cast<LONG_PTR>(&first));
    if (!first || !IS_INTRESOURCE(first)) return nullptr;
    return static_cast<HICON>(LoadImageW(instance, first, IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
    switch (msg) {
        case WM_ACTIVATE:
            // Activated through its task-bar button: the form the user last
            // worked in takes over.
            if (LOWORD(wParam) != WA_INACTIVE) {
                HWND popup = GetLastActivePopup(hwnd);
                if (popup && popup != hwnd && IsWindowVisible(popup) && IsWindowEnabled(popup)) {
                    SetActiveWindow(popup);
                    return 0;
                }
            }
            break;
        case WM_CLOSE: return 0;  // the program ends through its main form only
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

TWinApplication::TWinApplication() : FInstance(GetModuleHandleW(nullptr)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ApplicationProc;
    wc.hInstance = FInstance;
    wc.hIcon = ProgramIcon(FInstance, GetSystemMetrics(SM_CXICON));
    wc.hIconSm = ProgramIcon(FInstance, GetSystemMetrics(SM_CXSMICON));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kApplicationClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw EOSError(GetLastError(), u"Cannot register the application window class");
    const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX;
    FHandle = CreateWindowExW(0, kApplicationClass, L"", style, GetSystemMetrics(SM_CXSCREEN) / 2,
                              GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr, FInstance, nullptr);
    if (!FHandle) throw EOSError(GetLastError(), u"Cannot create the application window");
}

TWinApplication::~TWinApplication() {
    if (FHandle) DestroyWindow(FHandle);
}

void TWinApplication::SetTitle(const std::u16string& v) {
    FTitle = v;
    SetWindowTextW(FHandle, W(v).c_str());
}

std::unique_ptr<TForm> TWinApplication::CreateForm(const TFormSpec& def) {
    return std::make_unique<TWinForm>(*this, def);
}

void TWinApplication::RegisterFormClass(const wchar_t* className, WNDPROC proc) {
    if (std::find(FClasses.begin(), FClasses.end(), className) != FClasses.end()) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = FInstance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hIcon = ProgramIcon(FInstance, GetSystemMetrics(SM_CXICON));
    wc.lpszClassName = className;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw EOSError(GetLastError(), u"Cannot register a window class");
    FClasses.emplace_back(className);
}

void TWinApplication::FormDestroyed(TWinForm& form) {
    FForms.erase(std::remove(FForms.begin(), FForms.end(), &form), FForms.end());
    if (FMainForm == &form) FMainForm = nullptr;
}

void TWinApplication::FormClosed(TWinForm& form) {
    if (&form == FMainForm && !FTerminated) {
        FTerminated = true;
        PostQuitMessage(0);
    }
}

bool TWinApplication::PreTranslate(const MSG& msg) {
    if (!msg.hwnd) return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    for (TWinForm* form : FForms)
        if (form->Handle() == root) return form->PreTranslate(msg);
    return false;
}

bool TWinApplication::HandleOneMessage() {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
    }
    if (got == -1) return false;
    if (!PreTranslate(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

void TWinApplication::Run(TForm& mainForm) {
    FMainForm = dynamic_cast<TWinForm*>(&mainForm);
    FTerminated = false;
    ShowWindow(FHandle, SW_SHOWNA);
    mainForm.Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!PreTranslate(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    ShowWindow(FHandle, SW_HIDE);
}

void TWinApplication::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that owns it
            return;
        }
        if (!PreTranslate(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void TWinApplication::ShowMessage(const std::u16string& text) { Box(text, 0); }

void TWinApplication::ShowException(const std::u16string& message) { Box(message, MB_ICONERROR); }

// Modal to the form in front (which it leaves disabled if it was disabled),
// or to the whole program when no form is up yet.
void TWinApplication::Box(const std::u16string& text, UINT icon) {
    HWND owner = GetActiveWindow();
    if (owner == FHandle || (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()))
        owner = nullptr;
    if (!owner && FMainForm && IsWindowVisible(FMainForm->Handle())) owner = FMainForm->Handle();
    const UINT modality = owner ? MB_APPLMODAL : MB_TASKMODAL;
    MessageBoxW(owner, W(text).c_str(), W(FTitle).c_str(), MB_OK | icon | modality | MB_SETFOREGROUND);
}

}  // namespace za::ui::win32
