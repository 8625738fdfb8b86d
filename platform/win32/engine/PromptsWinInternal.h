// The Win32 prompt dialogs behind the default prompt service, open to the
// dialog tests: they build a dialog, look at its controls and drive its modal
// loop with posted input while the window stays hidden.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/Prompts.h"

namespace za::win32 {

/// Control ids. The confirmation dialog's buttons have the id of the modal
/// result they give (IDOK = mrOk ... IDNO = mrNo, then mrNoToAll and
/// mrYesToAll); the password dialog's buttons are IDOK and IDCANCEL.
constexpr int kIconId = 100;
constexpr int kMessageId = 101;
constexpr int kPromptLabelId = 102;
constexpr int kPasswordEditId = 103;

/// A dialog window built at run time. It is created hidden, owned by the
/// window that was active at creation, and destroyed with the object.
class TPromptDialog {
public:
    ~TPromptDialog();
    TPromptDialog(const TPromptDialog&) = delete;
    TPromptDialog& operator=(const TPromptDialog&) = delete;

    HWND Handle() const { return FHandle; }
    /// Runs a modal message loop until a button, Escape or the close box ends
    /// the dialog; the owner is disabled meanwhile. Returns the modal result:
    /// the id of the button, or for Escape and the close box the dialog's
    /// results for those. With visible false the window stays hidden and only
    /// input posted to it beforehand can end the loop. A WM_QUIT taken from
    /// the queue ends the loop with mrNone and is posted again.
    TZAModalResult ShowModal(bool visible = true);

private:
    friend class TPromptDialogBuilder;
    TPromptDialog() = default;
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) noexcept;
    bool OnCommand(int id);
    void End(TZAModalResult result);

    HWND FHandle = nullptr;
    HWND FOwner = nullptr;
    HFONT FFont = nullptr;
    HWND FFocus = nullptr;    ///< the control that has the focus when shown
    unsigned FButtonIds = 0;  ///< bit (1 << id) for each button id present
    TZAModalResult FEscapeResult = mrNone;
    TZAModalResult FCloseResult = mrNone;
    TZAModalResult FResult = mrNone;
    bool FRunning = false;
};

/// The confirmation dialog: caption "Confirm", question icon, the text and
/// the buttons in their fixed order. Escape gives mrCancel when the dialog
/// has a Cancel button and mrNone otherwise; the close box gives mrNone.
/// nullptr when the window cannot be created.
std::unique_ptr<TPromptDialog> CreateConfirmDialog(const std::u16string& text, TZAMsgDlgButtons buttons);

/// The password dialog laid out in dialog units of its font. caption, prompt
/// and value are in the ANSI code page. Escape and the close box give
/// mrCancel. nullptr when the window cannot be created.
std::unique_ptr<TPromptDialog> CreatePasswordDialog(const std::string& caption, const std::string& prompt,
                                                    const std::string& value);

/// The text of the password dialog's edit box, in the ANSI code page.
std::string PasswordDialogText(const TPromptDialog& dialog);

}  // namespace za::win32
