// The engine's prompts as modal Win32 dialogs, built at run time with
// CreateWindowExW: the engine is a static library and carries no resource
// script. The windows belong to a private dialog class (DLGWINDOWEXTRA extra
// bytes, DefDlgProcW for whatever is not handled here), so the dialog manager
// gives them Tab, Enter, Escape and default-button handling through
// IsDialogMessageW in our own modal loop.
#include "platform/win32/engine/PromptsWinInternal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/TextServices.h"
#include "platform/win32/engine/WinText.h"

namespace za {
namespace win32 {

namespace {

constexpr wchar_t kDialogClass[] = L"ZAPromptDialog";
// The characters whose average width and height make the dialog units.
constexpr wchar_t kUnitSample[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The password dialog's edit box takes at most this many characters.
constexpr int kMaxPasswordLength = 255;

// The module this code is linked into, which owns the window class.
HINSTANCE ThisModule() {
    static const char anchor = 0;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&anchor), &module);
    return module;
}

std::wstring ToWString(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

// The message font of the system, or MS Sans Serif 8 pt when it cannot be had.
HFONT CreateDialogFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        if (HFONT font = CreateFontIndirectW(&metrics.lfMessageFont)) return font;
    LOGFONTW lf{};
    HDC screen = GetDC(nullptr);
    lf.lfHeight = -MulDiv(8, screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96, 72);
    if (screen) ReleaseDC(nullptr, screen);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy(lf.lfFaceName, L"MS Sans Serif");
    return CreateFontIndirectW(&lf);
}

// A screen device context with the dialog font selected, for measuring.
class TMeasureDC {
public:
    explicit TMeasureDC(HFONT font) : FDC(GetDC(nullptr)) {
        if (FDC && font) FOld = SelectObject(FDC, font);
    }
    ~TMeasureDC() {
        if (!FDC) return;
        if (FOld) SelectObject(FDC, FOld);
        ReleaseDC(nullptr, FDC);
    }
    TMeasureDC(const TMeasureDC&) = delete;
    TMeasureDC& operator=(const TMeasureDC&) = delete;

    // Dialog units: the average width of the sample letters (truncated) and
    // their height. Standard 8 pt values when the font cannot be measured.
    SIZE DialogUnits() const {
        SIZE extent{};
        if (!FDC || !GetTextExtentPoint32W(FDC, kUnitSample, 52, &extent) || extent.cx < 52 || extent.cy <= 0)
            return SIZE{6, 13};
        return SIZE{extent.cx / 52, extent.cy};
    }
    // The size of text drawn with the given DrawText flags; width bounds the
    // lines when the flags break words.
    SIZE TextSize(const std::wstring& text, UINT flags, int width = 0) const {
        RECT r{0, 0, width, 0};
        if (FDC) DrawTextW(FDC, text.c_str(), static_cast<int>(text.size()), &r, flags | DT_CALCRECT);
        return SIZE{r.right - r.left, r.bottom - r.top};
    }
    int LineHeight() const {
        TEXTMETRICW tm{};
        return FDC && GetTextMetricsW(FDC, &tm) ? tm.tmHeight : 13;
    }

private:
    HDC FDC;
    HGDIOBJ FOld = nullptr;
};

}  // namespace

// Builds the dialogs; a friend of TPromptDialog.
class TPromptDialogBuilder {
public:
    static std::unique_ptr<TPromptDialog> Confirm(const std::u16string& text, TZAMsgDlgButtons buttons);
    static std::unique_ptr<TPromptDialog> Password(const std::string& caption, const std::string& prompt,
                                                   const std::string& value);

private:
    static bool RegisterDialogClass();
    static std::unique_ptr<TPromptDialog> NewDialog(const std::wstring& caption, int clientWidth, int clientHeight,
                                                    HFONT font);
    static HWND AddControl(TPromptDialog& dialog, const wchar_t* className, const std::wstring& text, DWORD style,
                           DWORD exStyle, int id, int left, int top, int width, int height);
};

bool TPromptDialogBuilder::RegisterDialogClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = TPromptDialog::WindowProc;
        wc.cbWndExtra = DLGWINDOWEXTRA;  // the dialog manager's bytes, DWLP_USER among them
        wc.hInstance = ThisModule();
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kDialogClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// A hidden dialog window with the given client size, centred on the screen
// and owned by the active window. The dialog owns font from here on.
std::unique_ptr<TPromptDialog> TPromptDialogBuilder::NewDialog(const std::wstring& caption, int clientWidth,
                                                               int clientHeight, HFONT font) {
    std::unique_ptr<TPromptDialog> dialog(new TPromptDialog);
    dialog->FFont = font;
    if (!RegisterDialogClass()) return nullptr;

    // Fixed dialog frame: no sizing border, no minimize or maximize box.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    dialog->FOwner = GetActiveWindow();
    dialog->FHandle = CreateWindowExW(exStyle, kDialogClass, caption.c_str(), style, left, top, width, height,
                                      dialog->FOwner, nullptr, ThisModule(), dialog.get());
    if (!dialog->FHandle) return nullptr;
    return dialog;
}

HWND TPromptDialogBuilder::AddControl(TPromptDialog& dialog, const wchar_t* className, const std::wstring& text,
                                      DWORD style, DWORD exStyle, int id, int left, int top, int width, int height) {
    HWND control =
        CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, left, top, width, height,
                        dialog.FHandle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    if (control && dialog.FFont) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(dialog.FFont), FALSE);
    return control;
}

// Laid out like a message dialog: margins and spacing in dialog units, the
// icon left of the text, the text wrapped at half the screen width, and the
// row of buttons centred below, each at least 50 units wide.
std::unique_ptr<TPromptDialog> TPromptDialogBuilder::Confirm(const std::u16string& text, TZAMsgDlgButtons buttons) {
    HFONT font = CreateDialogFont();
    const TMeasureDC dc(font);
    const SIZE du = dc.DialogUnits();
    const int hMargin = MulDiv(8, du.cx, 4);
    const int vMargin = MulDiv(8, du.cy, 8);
    const int hSpacing = MulDiv(10, du.cx, 4);
    const int vSpacing = MulDiv(10, du.cy, 8);
    const int buttonSpacing = MulDiv(4, du.cx, 4);
    const int buttonHeight = MulDiv(14, du.cy, 8);
    int buttonWidth = MulDiv(50, du.cx, 4);

    std::vector<TZAMsgDlgBtn> present;
    for (int b = mbYes; b <= mbYesToAll; ++b) {
        const auto button = static_cast<TZAMsgDlgBtn>(b);
        if (!(buttons & DlgButton(button))) continue;
        present.push_back(button);
        const SIZE caption = dc.TextSize(ToWString(DlgButtonCaption(button)), DT_SINGLELINE);
        buttonWidth = std::max<int>(buttonWidth, caption.cx + MulDiv(8, du.cx, 4));
    }

    // The text is shown literally: file names may hold '&'.
    const UINT textFlags = DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX;
    const std::wstring message = ToWString(text);
    const SIZE textSize = dc.TextSize(message, textFlags, GetSystemMetrics(SM_CXSCREEN) / 2);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    const int iconTextWidth = iconWidth + hSpacing + textSize.cx;
    const int iconTextHeight = std::max<int>(iconHeight, textSize.cy);
    const int count = static_cast<int>(present.size());
    const int groupWidth = count ? count * buttonWidth + (count - 1) * buttonSpacing : 0;
    const int clientWidth = std::max(iconTextWidth, groupWidth) + 2 * hMargin;
    const int clientHeight = iconTextHeight + vSpacing + buttonHeight + 2 * vMargin;

    auto dialog = NewDialog(L"Confirm", clientWidth, clientHeight, font);
    if (!dialog) return nullptr;

    HWND icon = AddControl(*dialog, L"STATIC", L"", SS_ICON, 0, kIconId, hMargin, vMargin, iconWidth, iconHeight);
    if (icon)
        SendMessageW(icon, STM_SETICON,
                     reinterpret_cast<WPARAM>(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_QUESTION))), 0);
    AddControl(*dialog, L"STATIC", message, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0, kMessageId,
               hMargin + iconWidth + hSpacing, vMargin, textSize.cx, textSize.cy);

    // Enter chooses OK when the dialog has it, otherwise the first button.
    const int defaultId = (buttons & DlgButton(mbOK)) ? mrOk : count ? DlgButtonResult(present.front()) : 0;
    int left = (clientWidth - groupWidth) / 2;
    const int top = vMargin + iconTextHeight + vSpacing;
    for (TZAMsgDlgBtn button : present) {
        const int id = DlgButtonResult(button);
        DWORD style = WS_TABSTOP | (id == defaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (button == present.front()) style |= WS_GROUP;
        HWND control = AddControl(*dialog, L"BUTTON", ToWString(DlgButtonCaption(button)), style, 0, id, left, top,
                                  buttonWidth, buttonHeight);
        if (id == defaultId) dialog->FFocus = control;
        dialog->FButtonIds |= 1u << id;
        left += buttonWidth + buttonSpacing;
    }
    if (defaultId) SendMessageW(dialog->FHandle, DM_SETDEFID, static_cast<WPARAM>(defaultId), 0);
    dialog->FEscapeResult = (buttons & DlgButton(mbCancel)) ? mrCancel : mrNone;
    dialog->FCloseResult = mrNone;
    return dialog;
}

std::unique_ptr<TPromptDialog> TPromptDialogBuilder::Password(const std::string& caption, const std::string& prompt,
                                                              const std::string& value) {
    HFONT font = CreateDialogFont();
    const TMeasureDC dc(font);
    const SIZE du = dc.DialogUnits();
    const int x = du.cx;
    const int y = du.cy;

    auto dialog = NewDialog(ToWString(AnsiToWide(caption)), MulDiv(180, x, 4), MulDiv(63, y, 8), font);
    if (!dialog) return nullptr;

    // The label sizes itself to its text: one line per line of the prompt.
    const std::wstring promptText = ToWString(AnsiToWide(prompt));
    const UINT labelFlags = DT_EXPANDTABS | DT_NOPREFIX;
    const SIZE labelSize = dc.TextSize(promptText, labelFlags);
    const int left = MulDiv(8, x, 4);
    AddControl(*dialog, L"STATIC", promptText, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, kPromptLabelId, left,
               MulDiv(8, y, 8), labelSize.cx, labelSize.cy);

    // A single-line edit as high as its font needs with the sunken border.
    const int lineHeight = dc.LineHeight();
    const int editHeight = lineHeight + lineHeight / 4 + 2 * GetSystemMetrics(SM_CYEDGE);
    HWND edit =
        AddControl(*dialog, L"EDIT", ToWString(AnsiToWide(value)), WS_TABSTOP | WS_GROUP | ES_PASSWORD | ES_AUTOHSCROLL,
                   WS_EX_CLIENTEDGE, kPasswordEditId, left, MulDiv(19, y, 8), MulDiv(164, x, 4), editHeight);
    if (!edit) return nullptr;
    SendMessageW(edit, EM_SETPASSWORDCHAR, L'*', 0);
    SendMessageW(edit, EM_LIMITTEXT, kMaxPasswordLength, 0);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    dialog->FFocus = edit;

    const int buttonTop = MulDiv(41, y, 8);
    const int buttonWidth = MulDiv(50, x, 4);
    const int buttonHeight = MulDiv(14, y, 8);
    AddControl(*dialog, L"BUTTON", L"OK", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0, IDOK, MulDiv(38, x, 4),
               buttonTop, buttonWidth, buttonHeight);
    AddControl(*dialog, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL, MulDiv(92, x, 4), buttonTop,
               buttonWidth, buttonHeight);
    SendMessageW(dialog->FHandle, DM_SETDEFID, IDOK, 0);
    dialog->FButtonIds = (1u << IDOK) | (1u << IDCANCEL);
    dialog->FEscapeResult = mrCancel;
    dialog->FCloseResult = mrCancel;
    return dialog;
}

TPromptDialog::~TPromptDialog() {
    if (FHandle) {
        // The window outlives nothing of ours: detach before it goes.
        SetWindowLongPtrW(FHandle, DWLP_USER, 0);
        DestroyWindow(FHandle);
    }
    if (FFont) DeleteObject(FFont);
}

bool TPromptDialog::OnCommand(int id) {
    if (id > 0 && id < 32 && (FButtonIds & (1u << id))) {
        End(static_cast<TZAModalResult>(id));
        return true;
    }
    // Escape: the dialog manager sends IDCANCEL whether or not such a button
    // exists.
    if (id == IDCANCEL) {
        End(FEscapeResult);
        return true;
    }
    return false;
}

LRESULT CALLBACK TPromptDialog::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
    try {
        if (msg == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        if (auto* dialog = reinterpret_cast<TPromptDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER))) {
            switch (msg) {
                case WM_COMMAND:
                    if (HIWORD(wParam) == BN_CLICKED && dialog->OnCommand(LOWORD(wParam))) return 0;
                    break;
                case WM_CLOSE:  // the close box or Alt+F4
                    dialog->End(dialog->FCloseResult);
                    return 0;
                case WM_GETFONT: return reinterpret_cast<LRESULT>(dialog->FFont);
                case WM_NCDESTROY:  // destroyed by someone else: the loop must end
                    dialog->End(dialog->FCloseResult);
                    dialog->FHandle = nullptr;
                    break;
                default: break;
            }
        }
    } catch (...) {
        // Nothing above throws; no exception may unwind into the system.
    }
    return DefDlgProcW(hwnd, msg, wParam, lParam);
}

void TPromptDialog::End(TZAModalResult result) {
    FResult = result;
    FRunning = false;
}

TZAModalResult TPromptDialog::ShowModal(bool visible) {
    if (!FHandle) return mrNone;
    const bool disableOwner = FOwner && IsWindow(FOwner) && IsWindowEnabled(FOwner);
    if (disableOwner) EnableWindow(FOwner, FALSE);
    if (visible) {
        ShowWindow(FHandle, SW_SHOWNORMAL);
        SetForegroundWindow(FHandle);
        // Focus through the dialog manager: it moves the default-button look
        // and selects all text of an edit box.
        if (FFocus) SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(FFocus), TRUE);
    }

    FResult = mrNone;
    FRunning = true;
    MSG msg;
    while (FRunning && FHandle) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {  // WM_QUIT belongs to the application's own loop
            PostQuitMessage(static_cast<int>(msg.wParam));
            FResult = mrNone;
            break;
        }
        if (got == -1) {
            FResult = mrNone;
            break;
        }
        if (!IsDialogMessageW(FHandle, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    FRunning = false;

    // Enable the owner before the dialog goes, so that activation returns to it.
    if (disableOwner) EnableWindow(FOwner, TRUE);
    if (FHandle) ShowWindow(FHandle, SW_HIDE);
    if (visible && disableOwner) SetActiveWindow(FOwner);
    return FResult;
}

std::unique_ptr<TPromptDialog> CreateConfirmDialog(const std::u16string& text, TZAMsgDlgButtons buttons) {
    return TPromptDialogBuilder::Confirm(text, buttons);
}

std::unique_ptr<TPromptDialog> CreatePasswordDialog(const std::string& caption, const std::string& prompt,
                                                    const std::string& value) {
    return TPromptDialogBuilder::Password(caption, prompt, value);
}

std::string PasswordDialogText(const TPromptDialog& dialog) {
    HWND edit = GetDlgItem(dialog.Handle(), kPasswordEditId);
    if (!edit) return {};
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, u'\0');
    const int length = GetWindowTextW(edit, WidePtr(text), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(length, 0)));
    return WideToAnsi(text);
}

}  // namespace win32

namespace {

class TDialogPromptService final : public TZAPromptService {
public:
    TZAModalResult ConfirmDialog(const std::u16string& text, TZAMsgDlgButtons buttons) override {
        auto dialog = win32::CreateConfirmDialog(text, buttons);
        return dialog ? dialog->ShowModal() : mrNone;
    }

    bool PasswordInputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
        auto dialog = win32::CreatePasswordDialog(caption, prompt, value);
        if (!dialog || dialog->ShowModal() != mrOk) return false;
        value = win32::PasswordDialogText(*dialog);
        return true;
    }
};

}  // namespace

TZAPromptService& DefaultPromptService() {
    static auto* service = new TDialogPromptService;
    return *service;
}

}  // namespace za
