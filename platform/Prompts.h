// The engine's prompt service: the dialogs its default event handlers show.
//
// Windows: real modal dialogs. Elsewhere: console prompts when standard input
// is a terminal; with no terminal every prompt answers as a dialog closed
// without a button (ConfirmDialog -> mrNone, PasswordInputQuery -> false).
// Tests and embedders replace the service with SetPromptService().
#pragma once

#include <cstdint>
#include <string>

namespace za {

/// Buttons of the confirmation dialog, in the fixed order they appear.
enum TZAMsgDlgBtn : uint8_t {
    mbYes = 0,
    mbNo = 1,
    mbOK = 2,
    mbCancel = 3,
    mbAbort = 4,
    mbRetry = 5,
    mbIgnore = 6,
    mbNoToAll = 7,
    mbYesToAll = 8
};
using TZAMsgDlgButtons = uint16_t;  ///< a set of TZAMsgDlgBtn: bit (1 << button)
constexpr TZAMsgDlgButtons DlgButton(TZAMsgDlgBtn b) { return static_cast<TZAMsgDlgButtons>(1u << b); }

/// What closed a dialog.
enum TZAModalResult : int32_t {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10
};

/// Captions of the buttons: "&Yes", "&No", "OK", "Cancel", "&Abort",
/// "&Retry", "&Ignore", "N&o to All", "Yes to &All".
const char16_t* DlgButtonCaption(TZAMsgDlgBtn button);
/// The modal result a button gives.
TZAModalResult DlgButtonResult(TZAMsgDlgBtn button);

class TZAPromptService {
public:
    virtual ~TZAPromptService() = default;
    /// Confirmation dialog: question icon, caption "Confirm", the text and
    /// the given buttons in their fixed order. Returns the result of the
    /// button that closed it, or mrNone when it was closed otherwise.
    virtual TZAModalResult ConfirmDialog(const std::u16string& text, TZAMsgDlgButtons buttons) = 0;
    /// The password dialog: caption, prompt, a masked edit holding value.
    /// True with value set to the text entered when closed with OK.
    virtual bool PasswordInputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
};

/// The service in use (the platform's default unless replaced).
TZAPromptService& PromptService();
/// Replaces the service (nullptr restores the default); returns the previous
/// one. The caller keeps ownership.
TZAPromptService* SetPromptService(TZAPromptService* service);
/// The platform's default service.
TZAPromptService& DefaultPromptService();

}  // namespace za
