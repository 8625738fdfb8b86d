// Button table of the confirmation dialog and the switch between the
// platform's default prompt service and one set by a test or an embedder.
#include "platform/Prompts.h"

#include <atomic>
#include <iterator>

namespace za {

namespace {

struct ButtonInfo {
    const char16_t* caption;
    TZAModalResult result;
};

// Indexed by TZAMsgDlgBtn; the order is the order of the buttons on screen.
constexpr ButtonInfo kButtons[] = {
    {u"&Yes", mrYes},
    {u"&No", mrNo},
    {u"OK", mrOk},
    {u"Cancel", mrCancel},
    {u"&Abort", mrAbort},
    {u"&Retry", mrRetry},
    {u"&Ignore", mrIgnore},
    {u"N&o to All", mrNoToAll},
    {u"Yes to &All", mrYesToAll},
};
static_assert(std::size(kButtons) == mbYesToAll + 1);

// nullptr: the platform's default service is in use.
std::atomic<TZAPromptService*> gService{nullptr};

}  // namespace

const char16_t* DlgButtonCaption(TZAMsgDlgBtn button) {
    return button < std::size(kButtons) ? kButtons[button].caption : u"";
}

TZAModalResult DlgButtonResult(TZAMsgDlgBtn button) {
    return button < std::size(kButtons) ? kButtons[button].result : mrNone;
}

TZAPromptService& PromptService() {
    TZAPromptService* service = gService.load(std::memory_order_acquire);
    return service ? *service : DefaultPromptService();
}

TZAPromptService* SetPromptService(TZAPromptService* service) {
    return gService.exchange(service, std::memory_order_acq_rel);
}

}  // namespace za
