// A prompt service for tests: answers come from a script, questions are
// recorded. Installed for the lifetime of the object.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/Prompts.h"

namespace zt {

class ScriptedPrompts : public za::TZAPromptService {
public:
    // Installs itself as the prompt service on construction and puts back the previous service on
    // destruction, so nested instances must be destroyed in reverse order of creation.
    ScriptedPrompts() : previous_(za::SetPromptService(this)) {}
    ~ScriptedPrompts() override { za::SetPromptService(previous_); }

    za::TZAModalResult ConfirmDialog(const std::u16string& text, za::TZAMsgDlgButtons buttons) override {
        confirmTexts.push_back(text);
        confirmButtons.push_back(buttons);
        // Every call is recorded first; once the script runs out, mrNone is returned.
        if (confirmAnswers.empty()) return za::mrNone;
        const za::TZAModalResult r = confirmAnswers.front();
        confirmAnswers.pop_front();
        return r;
    }
    bool PasswordInputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
        passwordCaptions.push_back(caption);
        passwordPrompts.push_back(prompt);
        if (passwordAnswers.empty()) return false;
        const std::string answer = passwordAnswers.front();
        passwordAnswers.pop_front();
        // A queued kCancel makes the query return false, just as an empty script does, and leaves
        // value untouched.
        if (answer == kCancel) return false;
        value = answer;
        return true;
    }

    static constexpr const char* kCancel =
        "\x01"
        "cancel";
    std::deque<za::TZAModalResult> confirmAnswers;
    std::deque<std::string> passwordAnswers;
    std::vector<std::u16string> confirmTexts;
    std::vector<za::TZAMsgDlgButtons> confirmButtons;
    std::vector<std::string> passwordCaptions, passwordPrompts;

private:
    za::TZAPromptService* previous_;
};

}  // namespace zt
