// Console prompts standing in for the engine's dialogs.
//
// The prompts need a person at a terminal: when standard input is not a
// terminal (a pipe, a file, /dev/null) nothing is read and every prompt
// answers as a dialog closed without a button. Prompts go to standard error;
// answers are read from standard input (fd 0) one line at a time, unbuffered,
// so that nothing beyond the answer is taken from the terminal.
//
// Texts handed in as 8-bit strings are in the ANSI code page and are shown as
// UTF-8; a password typed as UTF-8 is converted to the ANSI code page, as the
// Windows dialog does with the text of its edit box.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Prompts.h"
#include "platform/TextServices.h"

namespace za {

namespace {

// The password dialog's edit box takes at most this many characters.
constexpr size_t kMaxPasswordLength = 255;
// Longer answer lines are cut here (the rest of the line is read and dropped).
constexpr size_t kMaxLineLength = 4096;

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void WriteError(std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = write(STDERR_FILENO, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to show it; the answer is still read
        s.remove_prefix(static_cast<size_t>(n));
    }
}

// Reads one line from fd 0 without its line end. False when the input ended
// (end of file, hang-up or a read error) before any character of the line.
bool ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard input was left non-blocking: wait for the next key.
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() < kMaxLineLength) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

std::string AnsiToDisplay(std::string_view ansi) { return WideToUtf8(AnsiToWide(ansi)); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

struct Choice {
    std::string caption;  // without the '&' marks
    std::string label;    // as shown: the key in brackets, "N[o] to All"
    char key;             // lower-case key letter; 0 when the caption marks none
    TZAModalResult result;
};

// The buttons present, in their fixed order. A key letter shared by two of
// them ("&Abort" and "Yes to &All") selects neither: those buttons are shown
// without a key and answered by their whole caption.
// A button's caption without its '&' marks; keyPos is where its key letter
// (the first marked one) stands in it, or npos.
Choice ChoiceOf(TZAMsgDlgBtn button, size_t& keyPos) {
    const std::string marked = WideToUtf8(DlgButtonCaption(button));
    Choice c{{}, {}, 0, DlgButtonResult(button)};
    keyPos = std::string::npos;
    for (size_t i = 0; i < marked.size(); ++i) {
        const bool mark = marked[i] == '&' && i + 1 < marked.size();
        if (mark) ++i;
        if (mark && marked[i] != '&' && c.key == 0) {
            c.key = AsciiLower(marked[i]);
            keyPos = c.caption.size();
        }
        c.caption += marked[i];
    }
    return c;
}

std::vector<Choice> ChoicesOf(TZAMsgDlgButtons buttons) {
    std::vector<Choice> choices;
    std::vector<size_t> keyPos;
    for (int b = mbYes; b <= mbYesToAll; ++b) {
        const auto button = static_cast<TZAMsgDlgBtn>(b);
        if (!(buttons & DlgButton(button))) continue;
        size_t pos = std::string::npos;
        choices.push_back(ChoiceOf(button, pos));
        keyPos.push_back(pos);
    }
    std::vector<bool> shared(choices.size(), false);
    for (size_t i = 0; i < choices.size(); ++i)
        for (size_t j = i + 1; j < choices.size(); ++j)
            if (choices[i].key && choices[i].key == choices[j].key) shared[i] = shared[j] = true;
    for (size_t i = 0; i < choices.size(); ++i) {
        Choice& c = choices[i];
        if (shared[i]) c.key = 0;
        c.label =
            c.key ? c.caption.substr(0, keyPos[i]) + '[' + c.caption[keyPos[i]] + ']' + c.caption.substr(keyPos[i] + 1)
                  : c.caption;
    }
    return choices;
}

// Turns echo off on the terminal for its lifetime and restores the saved
// settings however the read ends.
class TEchoOff {
public:
    TEchoOff() {
        if (tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
        termios quiet = FSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        FActive = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    ~TEchoOff() {
        if (FActive) tcsetattr(STDIN_FILENO, TCSANOW, &FSaved);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;
    bool Active() const { return FActive; }

private:
    termios FSaved{};
    bool FActive = false;
};

// The typed line in the ANSI code page: UTF-8 input is converted, anything
// else is taken byte for byte.
std::string TypedToAnsi(const std::string& typed) {
    const std::u16string wide = Utf8ToWide(typed);
    std::string ansi = WideToUtf8(wide) == typed ? WideToAnsi(wide) : typed;
    if (ansi.size() > kMaxPasswordLength) ansi.resize(kMaxPasswordLength);
    return ansi;
}

class TConsolePromptService final : public TZAPromptService {
public:
    TZAModalResult ConfirmDialog(const std::u16string& text, TZAMsgDlgButtons buttons) override {
        if (!StdinIsTerminal()) return mrNone;
        const std::vector<Choice> choices = ChoicesOf(buttons);
        if (choices.empty()) return mrNone;  // nothing could be answered

        std::string menu;
        for (const Choice& c : choices) menu += (menu.empty() ? "" : ", ") + c.label;
        menu += ": ";

        WriteError(WideToUtf8(text) + "\n");
        for (;;) {
            WriteError(menu);
            std::string line;
            if (!ReadLine(line)) {
                WriteError("\n");
                return mrNone;
            }
            const std::string_view answer = Trim(line);
            for (const Choice& c : choices) {
                if ((answer.size() == 1 && c.key && AsciiLower(answer[0]) == c.key) ||
                    EqualsIgnoringCase(answer, c.caption))
                    return c.result;
            }
        }
    }

    bool PasswordInputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
        if (!StdinIsTerminal()) return false;
        std::string line;
        bool entered;
        {
            TEchoOff echoOff;
            // Reading a password that the terminal would show is no option.
            if (!echoOff.Active()) return false;
            WriteError(AnsiToDisplay(caption) + "\n" + AnsiToDisplay(prompt));
            entered = ReadLine(line);
        }
        // The line end typed by the user was not echoed.
        WriteError("\n");
        if (!entered) return false;
        // The dialog starts with the value selected: Enter alone keeps it.
        if (!line.empty()) value = TypedToAnsi(line);
        return true;
    }
};

}  // namespace

TZAPromptService& DefaultPromptService() {
    static auto* service = new TConsolePromptService;
    return *service;
}

}  // namespace za
