// The drive box and the folder list, owner-drawn in their colours.
//
// The folder list shows the path of the current folder from the drive root
// down, one row per folder (opened folders), and below it the sub-folders of
// the current folder (closed folders), each row indented by its depth. A
// double click or Enter on a row opens that folder. The drive box lists the
// drives with their letters and volume names; choosing one opens its root in
// the folder list it is linked to, and the folder list shows its drive in
// every drive box linked to it.
#include "platform/win32/ui/FormsWin32.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace za::ui::win32 {

namespace {

char16_t UpperLetter(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Keeps the system's "insert a disk" box away while drives are looked at.
class TQuietErrors {
public:
    TQuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &FOld); }
    ~TQuietErrors() { SetThreadErrorMode(FOld, nullptr); }
    TQuietErrors(const TQuietErrors&) = delete;
    TQuietErrors& operator=(const TQuietErrors&) = delete;

private:
    DWORD FOld = 0;
};

// Colours of a row: the highlight when selected, the control's own otherwise.
void RowColors(const TWinControlImpl& control, const DRAWITEMSTRUCT& item, COLORREF& back, COLORREF& text) {
    if (item.itemState & ODS_SELECTED) {
        back = GetSysColor(COLOR_HIGHLIGHT);
        text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else {
        back = Rgb(control.BackColor());
        text = Rgb(control.TextColor());
    }
}

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
    SetBkColor(dc, color);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

// A folder glyph of 16 x 12 units at (x, y), in the outline colour over a
// light fill; an open folder has its front flap tilted.
void DrawFolderGlyph(HDC dc, int x, int y, int unit16, bool open, COLORREF outline) {
    auto px = [&](int v) { return MulDiv(v, unit16, 16); };
    HPEN pen = CreatePen(PS_SOLID, 1, outline);
    HBRUSH back = CreateSolidBrush(RGB(0xF2, 0xD8, 0x7A));
    HBRUSH front = CreateSolidBrush(RGB(0xFA, 0xE8, 0xA8));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, back);
    const POINT body[] = {{x + px(1), y + px(2)},  {x + px(6), y + px(2)},   {x + px(7), y + px(4)},
                          {x + px(14), y + px(4)}, {x + px(14), y + px(13)}, {x + px(1), y + px(13)}};
    Polygon(dc, body, 6);
    SelectObject(dc, front);
    if (open) {
        const POINT flap[] = {
            {x + px(3), y + px(7)}, {x + px(16), y + px(7)}, {x + px(14), y + px(13)}, {x + px(1), y + px(13)}};
        Polygon(dc, flap, 4);
    } else {
        Rectangle(dc, x + px(1), y + px(6), x + px(15), y + px(14));
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(front);
    DeleteObject(back);
    DeleteObject(pen);
}

// A small drive glyph: a flat box with a light.
void DrawDriveGlyph(HDC dc, int x, int y, int unit16, COLORREF outline) {
    auto px = [&](int v) { return MulDiv(v, unit16, 16); };
    HPEN pen = CreatePen(PS_SOLID, 1, outline);
    HBRUSH body = CreateSolidBrush(RGB(0xD0, 0xD0, 0xD0));
    HBRUSH light = CreateSolidBrush(RGB(0x20, 0xC0, 0x20));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, body);
    Rectangle(dc, x + px(1), y + px(5), x + px(15), y + px(12));
    SelectObject(dc, light);
    Rectangle(dc, x + px(11), y + px(8), x + px(13), y + px(10));
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(light);
    DeleteObject(body);
    DeleteObject(pen);
}

class TWinDriveBox;

// ---- folder list -------------------------------------------------------------

class TWinFolderList final : public TWinControl<TFolderList> {
public:
    TWinFolderList(TWinForm& form, const TControlSpec& def, int index) : TWinControl(form, def, index) {
        CreateHandle(L"LISTBOX", L"",
                     WS_TABSTOP | WS_VSCROLL | (def.Flat ? WS_BORDER : 0) | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                         LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                     def.Flat ? 0 : WS_EX_CLIENTEDGE);
        SendMessageW(FHandle, LB_SETITEMHEIGHT, 0, form.Scale(def.ItemHeight > 0 ? def.ItemHeight : 16));
        Subclass();
        // The list starts at the program's current folder.
        std::wstring current(MAX_PATH + 1, L'\0');
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
        current.resize(n < current.size() ? n : 0);
        try {
            Open(current.empty() ? std::wstring(L"C:\\") : current);
        } catch (const Exception&) {
            FPath = current;
        }
    }

    std::u16string ImplCaption() const override { return {}; }
    void ImplSetCaption(const std::u16string&) override {}

    char16_t Drive() const override {
        return FPath.size() >= 2 && FPath[1] == L':' ? UpperLetter(static_cast<char16_t>(FPath[0])) : u'\0';
    }
    void SetDrive(char16_t letter) override {
        letter = UpperLetter(letter);
        if (letter == Drive()) return;
        Open(std::wstring(1, static_cast<wchar_t>(letter)) + L":\\");
    }
    std::u16string Directory() const override { return U(FPath); }
    void SetDirectory(const std::u16string& path) override { Open(W(path)); }
    void Update() override { Open(FPath); }

    void OnCommand(UINT code) override {
        if (code == LBN_DBLCLK) FForm.Guard([this] { OpenSelected(); });
    }

    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (msg == WM_KEYDOWN && wParam == VK_RETURN) {
            FForm.Guard([this] { OpenSelected(); });
            result = 0;
            return true;
        }
        // Enter makes no character to beep about.
        if (msg == WM_CHAR && wParam == L'\r') {
            result = 0;
            return true;
        }
        return false;
    }

    void OnDrawItem(const DRAWITEMSTRUCT& item) override {
        HDC dc = item.hDC;
        COLORREF back, text;
        RowColors(*this, item, back, text);
        FillSolid(dc, item.rcItem, back);
        if (item.itemID < FRows.size()) {
            const TRow& row = FRows[item.itemID];
            const int rowHeight = item.rcItem.bottom - item.rcItem.top;
            const int glyph = FForm.Scale(16);
            int x = item.rcItem.left + FForm.Scale(2) + row.Level * FForm.Scale(10);
            DrawFolderGlyph(dc, x, item.rcItem.top + (rowHeight - glyph) / 2, glyph, row.Open, Rgb(TextColor()));
            x += glyph + FForm.Scale(4);
            RECT r{x, item.rcItem.top, item.rcItem.right, item.rcItem.bottom};
            HGDIOBJ old = SelectObject(dc, ControlFont());
            SetTextColor(dc, text);
            SetBkMode(dc, TRANSPARENT);
            DrawTextW(dc, row.Name.c_str(), static_cast<int>(row.Name.size()), &r,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            SelectObject(dc, old);
        }
        if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
    }

private:
    struct TRow {
        std::wstring Path;
        std::wstring Name;
        int Level = 0;
        bool Open = false;
    };

    // A full path without a final backslash, except on a drive root.
    static std::wstring Normalize(std::wstring path) {
        std::replace(path.begin(), path.end(), L'/', L'\\');
        if (path.size() == 2 && path[1] == L':') path += L'\\';  // "C:" means the root here
        std::wstring full(MAX_PATH + 1, L'\0');
        DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n >= full.size()) {
            full.assign(n + 1, L'\0');
            n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        }
        if (n > 0 && n < full.size()) {
            full.resize(n);
            path = full;
        }
        const bool driveRoot = path.size() == 3 && path[1] == L':';
        while (path.size() > 1 && !driveRoot && path.back() == L'\\') path.pop_back();
        if (path.size() >= 2 && path[1] == L':')
            path[0] = static_cast<wchar_t>(UpperLetter(static_cast<char16_t>(path[0])));
        return path;
    }

    // Opens a folder; a folder that does not exist raises the system's error
    // and leaves the list as it was.
    void Open(const std::wstring& requested) {
        const std::wstring path = Normalize(requested);
        TQuietErrors quiet;
        const DWORD attr = GetFileAttributesW(path.c_str());
        if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
            const DWORD error = attr == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
            throw EOSError(error, SysErrorMessage(error));
        }
        FPath = path;
        Rebuild();
        ShowDriveInLinkedBoxes();
    }

    void OpenSelected() {
        const LRESULT i = SendMessageW(FHandle, LB_GETCURSEL, 0, 0);
        if (i >= 0 && static_cast<size_t>(i) < FRows.size()) Open(FRows[static_cast<size_t>(i)].Path);
    }

    void Rebuild() {
        FRows.clear();
        // The root, then every folder on the way down to the current one.
        size_t rootEnd = FPath.size() >= 3 && FPath[1] == L':' ? 3 : FPath.size();
        FRows.push_back({FPath.substr(0, rootEnd), FPath.substr(0, rootEnd), 0, true});
        int level = 0;
        size_t start = rootEnd;
        while (start < FPath.size()) {
            size_t end = FPath.find(L'\\', start);
            if (end == std::wstring::npos) end = FPath.size();
            if (end > start) FRows.push_back({FPath.substr(0, end), FPath.substr(start, end - start), ++level, true});
            start = end + 1;
        }
        const size_t current = FRows.size() - 1;

        // The visible sub-folders of the current one, sorted as the user's
        // locale sorts names.
        std::vector<std::wstring> names;
        const std::wstring prefix = FPath.back() == L'\\' ? FPath : FPath + L'\\';
        WIN32_FIND_DATAW fd;
        HANDLE find =
            FindFirstFileExW((prefix + L'*').c_str(), FindExInfoBasic, &fd, FindExSearchLimitToDirectories, nullptr, 0);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = fd.cFileName;
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..") continue;
                if (fd.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
                names.push_back(name);
            } while (FindNextFileW(find, &fd));
            FindClose(find);
        }
        std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
            return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()),
                                  b.c_str(), static_cast<int>(b.size())) == CSTR_LESS_THAN;
        });
        for (const std::wstring& name : names) FRows.push_back({prefix + name, name, level + 1, false});

        SendMessageW(FHandle, WM_SETREDRAW, FALSE, 0);
        SendMessageW(FHandle, LB_RESETCONTENT, 0, 0);
        for (const TRow& row : FRows)
            SendMessageW(FHandle, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.Name.c_str()));
        SendMessageW(FHandle, LB_SETCURSEL, current, 0);
        SendMessageW(FHandle, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(FHandle, nullptr, TRUE);
    }

    void ShowDriveInLinkedBoxes();

    std::wstring FPath;
    std::vector<TRow> FRows;
};

// ---- drive box ---------------------------------------------------------------

class TWinDriveBox final : public TWinControl<TDriveBox> {
public:
    TWinDriveBox(TWinForm& form, const TControlSpec& def, int index) : TWinControl(form, def, index) {
        CreateHandle(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
                     0);
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (GetComboBoxInfo(FHandle, &info) && info.hwndList) form.RegisterHandle(info.hwndList, this);
        FitHeight();
        Fill();
        // The drive of the program's current folder, as the folder list
        // starts there.
        wchar_t current[MAX_PATH + 1] = {};
        if (GetCurrentDirectoryW(MAX_PATH + 1, current) >= 2 && current[1] == L':')
            ShowDrive(static_cast<char16_t>(current[0]));
    }

    std::u16string ImplCaption() const override { return {}; }
    void ImplSetCaption(const std::u16string&) override {}

    char16_t Drive() const override { return FDrive; }

    void SetDrive(char16_t letter) override {
        ShowDrive(letter);
        if (TFolderList* list = LinkedList()) list->SetDrive(FDrive);
    }

    /// Shows the drive without touching the linked list.
    void ShowDrive(char16_t letter) {
        FDrive = UpperLetter(letter);
        const LRESULT count = SendMessageW(FHandle, CB_GETCOUNT, 0, 0);
        LRESULT select = -1;
        for (LRESULT i = 0; i < count; ++i)
            if (static_cast<char16_t>(SendMessageW(FHandle, CB_GETITEMDATA, i, 0)) == FDrive) select = i;
        SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
    }

    bool IsLinkedTo(const TWinControlImpl& list) const {
        return FSpec.LinkedTo && list.ControlSpec().Name == std::u16string_view(FSpec.LinkedTo);
    }

    void OnCommand(UINT code) override {
        if (code != CBN_SELCHANGE) return;
        const LRESULT i = SendMessageW(FHandle, CB_GETCURSEL, 0, 0);
        if (i < 0) return;
        const auto letter = static_cast<char16_t>(SendMessageW(FHandle, CB_GETITEMDATA, i, 0));
        FForm.Guard([&] { SetDrive(letter); });
        // A drive that could not be opened: the box shows the list's drive
        // again.
        if (TFolderList* list = LinkedList())
            if (list->Drive() != FDrive) ShowDrive(list->Drive());
    }

    void OnDrawItem(const DRAWITEMSTRUCT& item) override {
        HDC dc = item.hDC;
        COLORREF back, text;
        RowColors(*this, item, back, text);
        FillSolid(dc, item.rcItem, back);
        if (item.itemID == static_cast<UINT>(-1)) return;
        const int glyph = FForm.Scale(16);
        const int rowHeight = item.rcItem.bottom - item.rcItem.top;
        int x = item.rcItem.left + FForm.Scale(2);
        DrawDriveGlyph(dc, x, item.rcItem.top + (rowHeight - glyph) / 2, glyph, Rgb(TextColor()));
        x += glyph + FForm.Scale(4);
        const LRESULT length = SendMessageW(FHandle, CB_GETLBTEXTLEN, item.itemID, 0);
        std::wstring label(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        SendMessageW(FHandle, CB_GETLBTEXT, item.itemID, reinterpret_cast<LPARAM>(label.data()));
        label.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
        RECT r{x, item.rcItem.top, item.rcItem.right, item.rcItem.bottom};
        HGDIOBJ old = SelectObject(dc, ControlFont());
        SetTextColor(dc, text);
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SelectObject(dc, old);
        if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) DrawFocusRect(dc, &item.rcItem);
    }

private:
    TFolderList* LinkedList() const {
        if (!FSpec.LinkedTo) return nullptr;
        return dynamic_cast<TFolderList*>(FForm.FindControl(FSpec.LinkedTo));
    }

    // The closed box takes the table's height: the selection field grows or
    // shrinks by the difference. Systems differ in how the field's height
    // and the frame add up (Wine reports the field 2 pixels higher than it
    // was set), so this measures again after each step and corrects what it
    // asked for.
    void FitHeight() {
        LRESULT asked = SendMessageW(FHandle, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
        for (int step = 0; step < 4 && asked > 0; ++step) {
            RECT r;
            GetWindowRect(FHandle, &r);
            const int difference = FForm.Scale(FSpec.Height) - (r.bottom - r.top);
            if (difference == 0) return;
            asked = std::max<LRESULT>(asked + difference, 1);
            SendMessageW(FHandle, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), asked);
        }
    }

    // "c: [VOLUME]": the letter in lower case and the volume name of fixed
    // and network drives (removable ones are not asked, so that no drive
    // spins up).
    void Fill() {
        TQuietErrors quiet;
        SendMessageW(FHandle, CB_RESETCONTENT, 0, 0);
        const DWORD drives = GetLogicalDrives();
        for (int i = 0; i < 26; ++i) {
            if (!(drives & (1u << i))) continue;
            const wchar_t letter = static_cast<wchar_t>(L'A' + i);
            const std::wstring root = std::wstring(1, letter) + L":\\";
            std::wstring text = std::wstring(1, static_cast<wchar_t>(L'a' + i)) + L":";
            const UINT type = GetDriveTypeW(root.c_str());
            if (type == DRIVE_FIXED || type == DRIVE_REMOTE || type == DRIVE_RAMDISK) {
                wchar_t volume[MAX_PATH + 1] = {};
                if (GetVolumeInformationW(root.c_str(), volume, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0) &&
                    volume[0])
                    text += std::wstring(L" [") + volume + L"]";
            }
            const LRESULT index = SendMessageW(FHandle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            if (index >= 0) SendMessageW(FHandle, CB_SETITEMDATA, static_cast<WPARAM>(index), letter);
        }
    }

    char16_t FDrive = u'C';
};

void TWinFolderList::ShowDriveInLinkedBoxes() {
    for (int i = 0; TWinControlImpl* c = FForm.ImplAt(i); ++i)
        if (auto* box = dynamic_cast<TWinDriveBox*>(c))
            if (box->IsLinkedTo(*this) && box->Drive() != Drive()) box->ShowDrive(Drive());
}

}  // namespace

std::unique_ptr<TControl> CreateDriveBox(TWinForm& form, const TControlSpec& def, int index) {
    return std::make_unique<TWinDriveBox>(form, def, index);
}

std::unique_ptr<TControl> CreateFolderList(TWinForm& form, const TControlSpec& def, int index) {
    return std::make_unique<TWinFolderList>(form, def, index);
}

}  // namespace za::ui::win32
