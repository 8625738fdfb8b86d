// The engine's prompt service: the button table, the switch between the
// default service and a replacement, and the platform's default prompts —
// console prompts driven through a pseudo-terminal on Linux, the Win32
// dialogs driven hidden with posted input on Windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Prompts.h"
#include "platform/TextServices.h"

#ifdef _WIN32
#include "platform/win32/engine/PromptsWinInternal.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#endif

using namespace za;

namespace {

constexpr TZAMsgDlgButtons kOverwriteButtons =
    DlgButton(mbYes) | DlgButton(mbNo) | DlgButton(mbNoToAll) | DlgButton(mbYesToAll);
constexpr TZAMsgDlgButtons kFailureButtons = DlgButton(mbAbort) | DlgButton(mbRetry) | DlgButton(mbIgnore);
constexpr TZAMsgDlgButtons kOkCancel = DlgButton(mbOK) | DlgButton(mbCancel);

TEST(Prompts, ButtonCaptionsAndResults) {
    const struct {
        TZAMsgDlgBtn button;
        const char16_t* caption;
        TZAModalResult result;
    } cases[] = {
        {mbYes, u"&Yes", mrYes},
        {mbNo, u"&No", mrNo},
        {mbOK, u"OK", mrOk},
        {mbCancel, u"Cancel", mrCancel},
        {mbAbort, u"&Abort", mrAbort},
        {mbRetry, u"&Retry", mrRetry},
        {mbIgnore, u"&Ignore", mrIgnore},
        {mbNoToAll, u"N&o to All", mrNoToAll},
        {mbYesToAll, u"Yes to &All", mrYesToAll},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::u16string(DlgButtonCaption(c.button)), c.caption) << int(c.button);
        EXPECT_EQ(DlgButtonResult(c.button), c.result) << int(c.button);
    }
    // Out of range: no caption, no result.
    EXPECT_EQ(std::u16string(DlgButtonCaption(static_cast<TZAMsgDlgBtn>(9))), u"");
    EXPECT_EQ(DlgButtonResult(static_cast<TZAMsgDlgBtn>(200)), mrNone);
}

struct ScriptedService : TZAPromptService {
    int confirms = 0;
    TZAModalResult ConfirmDialog(const std::u16string&, TZAMsgDlgButtons) override {
        ++confirms;
        return mrYesToAll;
    }
    bool PasswordInputQuery(const std::string&, const std::string&, std::string& value) override {
        value = "scripted";
        return true;
    }
};

TEST(Prompts, ServiceCanBeReplacedAndRestored) {
    ScriptedService scripted;
    ASSERT_EQ(&PromptService(), &DefaultPromptService());
    EXPECT_EQ(SetPromptService(&scripted), nullptr);  // the default was in use
    EXPECT_EQ(&PromptService(), &scripted);
    EXPECT_EQ(PromptService().ConfirmDialog(u"?", kOkCancel), mrYesToAll);
    std::string value;
    EXPECT_TRUE(PromptService().PasswordInputQuery("c", "p", value));
    EXPECT_EQ(value, "scripted");
    EXPECT_EQ(scripted.confirms, 1);

    EXPECT_EQ(SetPromptService(nullptr), &scripted);
    EXPECT_EQ(&PromptService(), &DefaultPromptService());
}

#ifndef _WIN32

// Puts fd onto standard input (and optionally standard error) for the
// lifetime of the object.
class TStdRedirect {
public:
    TStdRedirect(int fd, bool alsoStderr) : FSavedIn(dup(0)), FSavedErr(alsoStderr ? dup(2) : -1) {
        dup2(fd, 0);
        if (alsoStderr) dup2(fd, 2);
    }
    ~TStdRedirect() {
        dup2(FSavedIn, 0);
        close(FSavedIn);
        if (FSavedErr >= 0) {
            dup2(FSavedErr, 2);
            close(FSavedErr);
        }
    }

private:
    int FSavedIn, FSavedErr;
};

TEST(ConsolePrompts, WithoutTerminalAnswerClosedAndReadNothing) {
    // A pipe holding an answer: the prompts must neither take it nor wait.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "y\n", 2), 2);
    {
        TStdRedirect redirect(fds[0], false);
        ASSERT_FALSE(isatty(0));
        EXPECT_EQ(DefaultPromptService().ConfirmDialog(u"Overwrite?", kOverwriteButtons), mrNone);
        std::string value = "kept";
        EXPECT_FALSE(DefaultPromptService().PasswordInputQuery("Password", "Enter password: ", value));
        EXPECT_EQ(value, "kept");
    }
    close(fds[1]);
    char left[8];
    EXPECT_EQ(read(fds[0], left, sizeof left), 2);
    close(fds[0]);

    const int devNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    {
        TStdRedirect redirect(devNull, false);
        EXPECT_EQ(DefaultPromptService().ConfirmDialog(u"Retry?", kFailureButtons), mrNone);
        std::string value;
        EXPECT_FALSE(DefaultPromptService().PasswordInputQuery("Password", "Enter password: ", value));
    }
    close(devNull);
}

// A pseudo-terminal on standard input and standard error; the test types at
// its master side and reads there what the prompt printed and the terminal
// echoed.
class ConsolePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&FMaster, &FSlave, nullptr, nullptr, nullptr), 0);
        // Output as written: no "\n" -> "\r\n" on the way to the master.
        termios t{};
        ASSERT_EQ(tcgetattr(FSlave, &t), 0);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ASSERT_EQ(tcsetattr(FSlave, TCSANOW, &t), 0);
        fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
        FRedirect = std::make_unique<TStdRedirect>(FSlave, true);
    }
    void TearDown() override {
        FRedirect.reset();
        if (FMaster >= 0) close(FMaster);
        if (FSlave >= 0) close(FSlave);
    }

    void Type(const std::string& keys) { ASSERT_EQ(write(FMaster, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Reads the terminal's output until it holds marker (or 5 s passed).
    std::string ReadUntil(const std::string& marker) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (FOutput.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) Drain(50);
        return FOutput;
    }
    // Everything the terminal has put out so far.
    std::string Output() {
        Drain(100);
        return FOutput;
    }
    void ForgetOutput() {
        Drain(100);
        FOutput.clear();
    }

    // Runs a prompt on its own thread; one still waiting after 10 s gets end
    // of input, so that a prompt that does not return fails the test instead
    // of hanging it.
    template <class F>
    auto Run(F prompt, const std::function<void()>& typist = {}) {
        auto answer = std::async(std::launch::async, prompt);
        if (typist) typist();
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the prompt did not return";
            for (int i = 0; i < 100 && answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
                 ++i)
                Type("\x04");
        }
        return answer.get();
    }

    // Input typed but not read by the prompt (taken away now).
    std::string UnreadInput() {
        const int flags = fcntl(FSlave, F_GETFL);
        fcntl(FSlave, F_SETFL, flags | O_NONBLOCK);  // shared with fd 0
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = read(FSlave, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
        fcntl(FSlave, F_SETFL, flags);
        return s;
    }

    bool EchoOn() {
        termios t{};
        return tcgetattr(FSlave, &t) == 0 && (t.c_lflag & ECHO);
    }

    int FMaster = -1, FSlave = -1;

private:
    void Drain(int timeoutMs) {
        pollfd p{FMaster, POLLIN, 0};
        char buf[512];
        while (poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = read(FMaster, buf, sizeof buf);
            if (n <= 0) break;
            FOutput.append(buf, size_t(n));
            timeoutMs = 0;
        }
    }
    std::unique_ptr<TStdRedirect> FRedirect;
    std::string FOutput;
};

size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST_F(ConsolePromptTest, ConfirmAnswersByKeyOrCaption) {
    const struct {
        TZAMsgDlgButtons buttons;
        const char* typed;
        TZAModalResult expected;
    } cases[] = {
        {kOverwriteButtons, "y\n", mrYes},
        {kOverwriteButtons, "N\n", mrNo},
        {kOverwriteButtons, "o\n", mrNoToAll},
        {kOverwriteButtons, "a\n", mrYesToAll},
        {kOverwriteButtons, "  Yes To All \n", mrYesToAll},
        {kOverwriteButtons, "no to all\n", mrNoToAll},
        {kFailureButtons, "r\n", mrRetry},
        {kFailureButtons, "IGNORE\n", mrIgnore},
        {kFailureButtons, "a\n", mrAbort},
        {kOkCancel, "ok\n", mrOk},
        {kOkCancel, "Cancel\n", mrCancel},
        // Abort and Yes to All share their key: only the caption tells them apart.
        {DlgButton(mbAbort) | DlgButton(mbYesToAll), "a\nyes to all\n", mrYesToAll},
    };
    for (const auto& c : cases) {
        Type(c.typed);
        EXPECT_EQ(Run([&] { return DefaultPromptService().ConfirmDialog(u"Go on?", c.buttons); }), c.expected)
            << c.typed;
        EXPECT_EQ(UnreadInput(), "") << c.typed;
    }
    const std::string out = Output();
    EXPECT_NE(out.find("[Y]es, [N]o, N[o] to All, Yes to [A]ll: "), std::string::npos) << out;
    EXPECT_NE(out.find("[A]bort, [R]etry, [I]gnore: "), std::string::npos) << out;
    EXPECT_NE(out.find("OK, Cancel: "), std::string::npos) << out;
    EXPECT_EQ(Count(out, "Abort, Yes to All: "), 2u) << out;  // asked again after the ambiguous "a"
}

TEST_F(ConsolePromptTest, ConfirmAsksAgainUntilAnswerAndTakesOnlyItsLine) {
    Type("maybe\n\nx\nn\nnext line\n");
    EXPECT_EQ(
        Run([] { return DefaultPromptService().ConfirmDialog(u"Overwrite file \"\u00e4.txt\"?", kOverwriteButtons); }),
        mrNo);
    const std::string out = Output();
    EXPECT_EQ(Count(out, "Overwrite file \"\xc3\xa4.txt\"?\n"), 1u) << out;  // the text once, as UTF-8
    EXPECT_EQ(Count(out, "Yes to [A]ll: "), 4u) << out;
    EXPECT_EQ(UnreadInput(), "next line\n");
}

TEST_F(ConsolePromptTest, ConfirmEndOfInputIsClosedWithoutButton) {
    Type("\x04");
    EXPECT_EQ(Run([] { return DefaultPromptService().ConfirmDialog(u"Retry?", kFailureButtons); }), mrNone);
    Type("wrong\n\x04");
    EXPECT_EQ(Run([] { return DefaultPromptService().ConfirmDialog(u"Retry?", kFailureButtons); }), mrNone);
    // So is a dialog without buttons, which could never be answered.
    Type("y\n");
    EXPECT_EQ(Run([] { return DefaultPromptService().ConfirmDialog(u"Nothing", 0); }), mrNone);
    EXPECT_EQ(UnreadInput(), "y\n");
}

TEST_F(ConsolePromptTest, PasswordIsReadWithoutEcho) {
    std::string value;
    // Typed only once the prompt is out: earlier keys would be echoed before
    // the prompt could turn echo off.
    const bool ok = Run(
        [&] { return DefaultPromptService().PasswordInputQuery("Password for \"a.txt\"", "Enter password: ", value); },
        [&] {
            ReadUntil("Enter password: ");
            Type("s3cr3t pass\n");
        });
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, "s3cr3t pass");
    const std::string out = Output();
    EXPECT_NE(out.find("Password for \"a.txt\"\nEnter password: "), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
    EXPECT_TRUE(EchoOn());
}

TEST_F(ConsolePromptTest, PasswordEndOfInputCancelsAndRestoresEcho) {
    std::string value = "old";
    const bool ok =
        Run([&] { return DefaultPromptService().PasswordInputQuery("Password", "Enter password: ", value); },
            [&] {
                ReadUntil("Enter password: ");
                Type("\x04");
            });
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(EchoOn());

    // Enter alone keeps the preset value, as OK on the dialog with its text
    // still selected does.
    ForgetOutput();
    EXPECT_TRUE(Run([&] { return DefaultPromptService().PasswordInputQuery("Password", "Enter password: ", value); },
                    [&] {
                        ReadUntil("Enter password: ");
                        Type("\n");
                    }));
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(EchoOn());
}

TEST_F(ConsolePromptTest, PasswordTextsAreInTheAnsiCodePage) {
    const unsigned savedAnsi = GetANSICodePage();
    SetCodePages(0, 1252);
    std::string value;
    const bool ok = Run(
        [&] {
            return DefaultPromptService().PasswordInputQuery("Password for \"\xe9t\xe9\"", "Enter password: ", value);
        },
        [&] {
            ReadUntil("Enter password: ");
            Type("p\xc3\xa4ss\n");  // typed on a UTF-8 terminal
        });
    SetCodePages(0, savedAnsi);
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, "p\xe4ss");
    EXPECT_NE(Output().find("Password for \"\xc3\xa9t\xc3\xa9\""), std::string::npos) << Output();
}

#else  // _WIN32

using win32::TPromptDialog;

std::wstring WindowText(HWND hwnd) {
    std::wstring s(size_t(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    s.resize(size_t(GetWindowTextW(hwnd, s.data(), int(s.size()))));
    return s;
}

std::wstring Wide(const char16_t* s) { return std::wstring(s, s + std::char_traits<char16_t>::length(s)); }

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// A control's rectangle in its dialog's client coordinates.
RECT ClientRectOf(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Dialog units measured independently from the font the dialog reports.
SIZE UnitsOf(HWND dialog) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return SIZE{size.cx / 52, size.cy};
}

void ExpectCentred(HWND dialog) {
    RECT r;
    GetWindowRect(dialog, &r);
    EXPECT_LE(std::abs((r.left + r.right) - GetSystemMetrics(SM_CXSCREEN)), 1);
    EXPECT_LE(std::abs((r.top + r.bottom) - GetSystemMetrics(SM_CYSCREEN)), 1);
}

void PostKey(HWND hwnd, WPARAM key) {
    PostMessageW(hwnd, WM_KEYDOWN, key, 1);
    PostMessageW(hwnd, WM_KEYUP, key, 0xC0000001);
}

// The dialogs are created hidden and never shown: the tests run under Wine
// without a display, and a shown dialog would stop a desktop test run.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto probe = win32::CreateConfirmDialog(u"probe", kOkCancel);
        // Wine without an X display has no graphics driver unless its null
        // driver is selected (HKCU\Software\Wine\Drivers, value Graphics = "null").
        if (!probe)
            GTEST_SKIP() << "windows cannot be created here (Wine with no display driver: run under Xvfb or "
                            "with Wine's null graphics driver)";
    }
};

TEST_F(DialogTest, ConfirmShowsTextAndButtonsInFixedOrder) {
    const std::u16string text = u"Overwrite file \"C:\\Out\\R&D.txt\" with \"R&D.txt\"";
    const TZAMsgDlgButtons all = 0x1FF;
    auto dialog = win32::CreateConfirmDialog(text, all);
    ASSERT_TRUE(dialog);
    HWND hwnd = dialog->Handle();
    EXPECT_EQ(WindowText(hwnd), L"Confirm");
    EXPECT_FALSE(IsWindowVisible(hwnd));
    ExpectCentred(hwnd);
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

    HWND icon = GetDlgItem(hwnd, win32::kIconId);
    ASSERT_TRUE(icon);
    EXPECT_TRUE(SendMessageW(icon, STM_GETICON, 0, 0));
    HWND message = GetDlgItem(hwnd, win32::kMessageId);
    ASSERT_TRUE(message);
    EXPECT_EQ(WindowText(message), Wide(text.c_str()));
    EXPECT_TRUE(GetWindowLongW(message, GWL_STYLE) & SS_NOPREFIX);  // '&' shown as is
    EXPECT_LE(ClientRectOf(icon).right, ClientRectOf(message).left);

    RECT client;
    GetClientRect(hwnd, &client);
    std::vector<HWND> buttons;
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (ClassOf(child) == L"Button") buttons.push_back(child);
    ASSERT_EQ(buttons.size(), 9u);
    const int ids[] = {IDYES, IDNO, IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, mrNoToAll, mrYesToAll};
    const RECT first = ClientRectOf(buttons.front()), last = ClientRectOf(buttons.back());
    EXPECT_GE(first.top, ClientRectOf(message).bottom);
    EXPECT_LE(std::abs(first.left - (client.right - last.right)), 1);  // the row is centred
    EXPECT_LE(last.bottom, client.bottom);
    for (size_t i = 0; i < buttons.size(); ++i) {
        const auto b = static_cast<TZAMsgDlgBtn>(i);
        EXPECT_EQ(WindowText(buttons[i]), Wide(DlgButtonCaption(b))) << i;
        EXPECT_EQ(GetDlgCtrlID(buttons[i]), ids[i]) << i;
        EXPECT_EQ(GetDlgCtrlID(buttons[i]), DlgButtonResult(b)) << i;
        EXPECT_EQ(ClientRectOf(buttons[i]).top, first.top) << i;
        if (i) {
            EXPECT_GT(ClientRectOf(buttons[i]).left, ClientRectOf(buttons[i - 1]).right) << i;
        }
    }
    // OK is the default button when present.
    EXPECT_EQ(GetWindowLongW(GetDlgItem(hwnd, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
}

TEST_F(DialogTest, ConfirmResults) {
    enum Input { click, escape, enter, closeBox, quit };
    const struct {
        TZAMsgDlgButtons buttons;
        Input input;
        int id;  // the button clicked
        TZAModalResult expected;
    } cases[] = {
        {kOverwriteButtons, click, mrNo, mrNo},
        {kOverwriteButtons, click, mrNoToAll, mrNoToAll},
        {kOverwriteButtons, click, mrYesToAll, mrYesToAll},
        {kFailureButtons, click, mrRetry, mrRetry},
        {kOverwriteButtons, enter, 0, mrYes},  // the first button is the default
        {kOkCancel, enter, 0, mrOk},
        {kOverwriteButtons, escape, 0, mrNone},
        {kFailureButtons, escape, 0, mrNone},
        {kOkCancel, escape, 0, mrCancel},
        {kOkCancel, closeBox, 0, mrNone},
        {kOverwriteButtons, quit, 0, mrNone},
    };
    for (const auto& c : cases) {
        auto dialog = win32::CreateConfirmDialog(u"Question", c.buttons);
        ASSERT_TRUE(dialog);
        HWND hwnd = dialog->Handle();
        HWND anyButton = GetWindow(hwnd, GW_CHILD);
        while (anyButton && ClassOf(anyButton) != L"Button") anyButton = GetWindow(anyButton, GW_HWNDNEXT);
        switch (c.input) {
            case click:
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), LPARAM(GetDlgItem(hwnd, c.id)));
                break;
            case escape: PostKey(anyButton, VK_ESCAPE); break;
            case enter: PostKey(anyButton, VK_RETURN); break;
            case closeBox: PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); break;
            case quit: PostQuitMessage(7); break;
        }
        EXPECT_EQ(dialog->ShowModal(false), c.expected) << int(c.input) << " " << c.id;
        if (c.input == quit) {  // handed back to the application's loop
            MSG msg;
            ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
            EXPECT_EQ(msg.wParam, 7u);
        }
    }
}

TEST_F(DialogTest, PasswordDialogGeometryInDialogUnits) {
    const std::string caption = "Password for \"\xe9t\xe9.txt\"";
    auto dialog = win32::CreatePasswordDialog(caption, "Enter password: ", "preset");
    ASSERT_TRUE(dialog);
    HWND hwnd = dialog->Handle();
    EXPECT_EQ(WindowText(hwnd), Wide(AnsiToWide(caption).c_str()));
    ExpectCentred(hwnd);
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_STYLE) & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

    const SIZE du = UnitsOf(hwnd);
    ASSERT_GT(du.cx, 0);
    const int x = du.cx, y = du.cy;
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, MulDiv(180, x, 4));
    EXPECT_EQ(client.bottom, MulDiv(63, y, 8));

    HWND label = GetDlgItem(hwnd, win32::kPromptLabelId);
    ASSERT_TRUE(label);
    EXPECT_EQ(WindowText(label), L"Enter password: ");
    const RECT labelRect = ClientRectOf(label);
    EXPECT_EQ(labelRect.left, MulDiv(8, x, 4));
    EXPECT_EQ(labelRect.top, MulDiv(8, y, 8));
    EXPECT_GT(labelRect.right - labelRect.left, 0);

    HWND edit = GetDlgItem(hwnd, win32::kPasswordEditId);
    ASSERT_TRUE(edit);
    const RECT editRect = ClientRectOf(edit);
    EXPECT_EQ(editRect.left, MulDiv(8, x, 4));
    EXPECT_EQ(editRect.top, MulDiv(19, y, 8));
    EXPECT_EQ(editRect.right - editRect.left, MulDiv(164, x, 4));
    EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD);
    EXPECT_EQ(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), L'*');
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 255);
    EXPECT_EQ(WindowText(edit), L"preset");
    DWORD selStart = 1, selEnd = 0;
    SendMessageW(edit, EM_GETSEL, WPARAM(&selStart), LPARAM(&selEnd));
    EXPECT_EQ(selStart, 0u);
    EXPECT_EQ(selEnd, 6u);

    const struct {
        int id;
        const wchar_t* caption;
        int left;
        LONG type;
    } buttons[] = {{IDOK, L"OK", 38, BS_DEFPUSHBUTTON}, {IDCANCEL, L"Cancel", 92, BS_PUSHBUTTON}};
    for (const auto& b : buttons) {
        HWND button = GetDlgItem(hwnd, b.id);
        ASSERT_TRUE(button) << b.id;
        EXPECT_EQ(WindowText(button), b.caption);
        const RECT r = ClientRectOf(button);
        EXPECT_EQ(r.left, MulDiv(b.left, x, 4)) << b.id;
        EXPECT_EQ(r.top, MulDiv(41, y, 8)) << b.id;
        EXPECT_EQ(r.right - r.left, MulDiv(50, x, 4)) << b.id;
        EXPECT_EQ(r.bottom - r.top, MulDiv(14, y, 8)) << b.id;
        EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, b.type) << b.id;
    }
}

TEST_F(DialogTest, PasswordDialogTypingEnterEscapeAndClose) {
    {  // Typing replaces the selected preset; Enter is OK.
        auto dialog = win32::CreatePasswordDialog("Password", "Enter password: ", "old");
        ASSERT_TRUE(dialog);
        HWND edit = GetDlgItem(dialog->Handle(), win32::kPasswordEditId);
        for (wchar_t c : std::wstring(L"n\u00e9w")) PostMessageW(edit, WM_CHAR, c, 1);
        PostKey(edit, VK_RETURN);
        EXPECT_EQ(dialog->ShowModal(false), mrOk);
        EXPECT_EQ(win32::PasswordDialogText(*dialog), WideToAnsi(u"n\u00e9w"));
    }
    for (bool viaCloseBox : {false, true}) {
        auto dialog = win32::CreatePasswordDialog("Password", "Enter password: ", "old");
        ASSERT_TRUE(dialog);
        HWND edit = GetDlgItem(dialog->Handle(), win32::kPasswordEditId);
        PostMessageW(edit, WM_CHAR, L'x', 1);
        if (viaCloseBox) PostMessageW(dialog->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        else PostKey(edit, VK_ESCAPE);
        EXPECT_EQ(dialog->ShowModal(false), mrCancel) << viaCloseBox;
    }
}

#endif  // _WIN32

}  // namespace
