// Forms and controls of the installer's user interface.
//
// A form is described by a TFormSpec: its own settings and a table of
// TControlSpec rows, parents before children. The application object
// (platform/ui/Application.h) creates the form and every control of the table
// from it; the caller then finds the controls by name, reads and writes the
// properties below and assigns the event slots. Win32 bodies create real
// windows from the same values; the test bodies keep the state in memory.
//
// Event slots are plain std::function members: the caller assigns them, the
// body calls them. A slot that throws is the caller's fault: bodies do not let
// an exception cross a window procedure (the Win32 body reports it through
// TApplication::ShowException).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Prompts.h"

namespace za::ui {

/// A colour as the user interface stores it: red in the lowest byte, green
/// in the next, blue in the third (0x00BBGGRR).
using TColor = uint32_t;
/// "Not set": the control takes its parent's colour (the form's font colour
/// for text), or the system colour of its kind (buttons).
constexpr TColor clDefault = 0xFFFFFFFFu;
constexpr TColor clYellow = 0x0000FFFFu;

enum class TControlKind : uint8_t {
    Panel,      ///< a plain rectangle with an optional caption
    Label,      ///< static text
    Button,     ///< push button
    CheckBox,   ///< check box with its caption
    Edit,       ///< single-line edit
    Image,      ///< a picture taken from an icon resource
    DriveBox,   ///< combo box listing the drives, linked to a folder list
    FolderList  ///< list of the folders from the drive root down to the current one and its sub-folders
};

/// Docking inside the parent. The table also gives the resulting position,
/// so a body may ignore this and place the control by its rectangle.
enum class TAlign : uint8_t { None, Top, Bottom, Client };
enum class TTextAlign : uint8_t { Left, Center };
enum class TBevelKind : uint8_t { None, Soft };

/// One control of a form. Positions are client pixels of the parent at 96
/// dots per inch.
struct TControlSpec {
    TControlKind Kind = TControlKind::Panel;
    const char16_t* Name = u"";        ///< unique in the form, e.g. u"btnRun"
    const char16_t* Parent = nullptr;  ///< name of the parent control; nullptr: the form itself
    TAlign Align = TAlign::None;
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    const char16_t* Caption = u"";  ///< text of a panel, label, button or check box; starting text of an edit
    TColor Color = clDefault;       ///< background
    int32_t FontHeight = -11;  ///< font height in pixels, negative: character height (the font's name is the form's)
    bool Bold = false;
    TColor FontColor = clDefault;
    int32_t TabOrder = -1;  ///< position among the parent's tab stops; -1: not a tab stop
    bool Visible = true;
    bool Enabled = true;
    bool Checked = false;                     ///< check box
    bool WordWrap = false;                    ///< label
    TTextAlign Alignment = TTextAlign::Left;  ///< label
    bool AutoSize = true;                     ///< label sized to its text; false: fixed rectangle
    bool Transparent = false;                 ///< image drawn over the parent's colour
    bool Flat = false;                        ///< no 3-D look (drive box, folder list)
    TBevelKind BevelKind = TBevelKind::None;  ///< drive box
    int32_t MaxLength = 0;                    ///< edit: most characters accepted, typed or pasted; 0: no limit
    int32_t ItemHeight = 0;                   ///< folder list: row height; 0: the body's default
    TZAModalResult ModalResult = mrNone;      ///< button: the result a click gives its form (mrNone: none)
    bool Default = false;                     ///< button: Enter clicks it when no other button has the focus
    bool Cancel = false;                      ///< button: Escape clicks it
    int32_t ResourceId = 0;                   ///< image: id of the icon resource shown
    const char16_t* LinkedTo = nullptr;       ///< drive box: name of the folder list it drives
};

enum class TBorderStyle : uint8_t { Single, Sizeable };

/// A form: its frame, caption, client size, colours and default font, and the
/// table of its controls.
struct TFormSpec {
    const char16_t* ClassName = u"";  ///< window class, e.g. u"TfrmMain"
    const char16_t* Caption = u"";
    int32_t ClientWidth = 0, ClientHeight = 0;
    TBorderStyle BorderStyle = TBorderStyle::Single;  ///< Single: fixed size
    int32_t FrameWidth = 0;    ///< thickness of the frame around the client area in pixels; 0: the system's
    bool BorderIcons = false;  ///< system menu, minimize, maximize and close box; false: none of them
    bool ScreenCenter = true;  ///< centred on the screen when shown
    TColor Color = clDefault;  ///< background
    const char16_t* FontName = u"MS Sans Serif";
    int32_t FontHeight = -11;
    TColor FontColor = clDefault;
    int32_t PixelsPerInch = 96;  ///< the resolution the positions were designed at
    std::span<const TControlSpec> Controls;
};

class TForm;

/// What every control has.
class TControl {
public:
    virtual ~TControl() = default;
    virtual const TControlSpec& Def() const = 0;
    /// The form holding the control.
    virtual TForm& Form() = 0;
    virtual bool Visible() const = 0;
    virtual void SetVisible(bool v) = 0;
    /// A disabled control takes no input (a disabled parent disables its
    /// children as well, without changing their own Enabled).
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool v) = 0;
    /// The caption of a panel, label, button or check box, the text of an
    /// edit; drive boxes, folder lists and images have none (empty, and
    /// setting it does nothing).
    virtual std::u16string Caption() const = 0;
    virtual void SetCaption(const std::u16string& v) = 0;
};

class TPanel : public TControl {};
class TLabel : public TControl {};
class TImage : public TControl {};

class TButton : public TControl {
public:
    /// Clicking: runs OnClick, then, when the button has a ModalResult, sets
    /// the form's ModalResult to it (which closes a modal form). Works also
    /// when the button is disabled: the caller decides.
    virtual void Click() = 0;
    std::function<void()> OnClick;
};

class TCheckBox : public TControl {
public:
    virtual bool Checked() const = 0;
    virtual void SetChecked(bool v) = 0;
};

/// Single-line edit. Its Caption is its text.
class TEdit : public TControl {
public:
    std::u16string Text() const { return Caption(); }
    /// Replaces the text (cut to MaxLength) and raises OnChange, also when the
    /// text does not change.
    void SetText(const std::u16string& v) { SetCaption(v); }
    /// Every character the user types, while the edit has the keyboard focus,
    /// goes through OnKeyPress first (Enter is 13, Escape 27); the handler may
    /// set it to 0 to drop it. Pasted text does not go through it. Text that
    /// changes in any way raises OnChange afterwards. Neither typed nor pasted
    /// text grows the text beyond MaxLength characters.
    std::function<void(char16_t& key)> OnKeyPress;
    std::function<void()> OnChange;
};

/// Drive combo box. When it is linked to a folder list (Def().LinkedTo),
/// choosing a drive in it sets that list's drive too.
class TDriveBox : public TControl {
public:
    /// The drive letter shown (upper case).
    virtual char16_t Drive() const = 0;
    virtual void SetDrive(char16_t letter) = 0;
};

/// Folder list box.
class TFolderList : public TControl {
public:
    virtual char16_t Drive() const = 0;
    /// Opens the root of that drive.
    virtual void SetDrive(char16_t letter) = 0;
    /// The current folder: a full path without a final backslash, except for
    /// a drive root, which keeps it ("C:\").
    virtual std::u16string Directory() const = 0;
    /// Opens a folder; a final backslash is dropped (except after a drive).
    virtual void SetDirectory(const std::u16string& path) = 0;
    /// Reads the folder tree again from the disk.
    virtual void Update() = 0;
};

/// A window made from a TFormSpec. Created hidden.
class TForm {
public:
    virtual ~TForm() = default;
    virtual const TFormSpec& Def() const = 0;
    /// The control of that name, or nullptr.
    virtual TControl* FindControl(std::u16string_view name) = 0;
    virtual std::u16string Caption() const = 0;
    virtual void SetCaption(const std::u16string& v) = 0;
    /// A disabled form takes no keyboard or mouse input at all.
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool v) = 0;
    virtual bool Visible() const = 0;
    /// Shows the form modelessly.
    virtual void Show() = 0;
    /// Hides the form. Closing the application's main form ends its message
    /// loop (TApplication::Run).
    virtual void Close() = 0;
    /// Shows the form modally and returns once its ModalResult is set (by a
    /// button or SetModalResult); the result is that value. A form closed in
    /// any other way gives mrCancel. ModalResult is cleared first.
    virtual TZAModalResult ShowModal() = 0;
    virtual TZAModalResult ModalResult() const = 0;
    /// A value other than mrNone ends a running ShowModal.
    virtual void SetModalResult(TZAModalResult v) = 0;

    /// The control of that name as the kind T; throws std::logic_error when
    /// there is none of that kind (a mismatch of layout table and code).
    template <class T>
    T& Get(std::u16string_view name) {
        if (T* c = dynamic_cast<T*>(FindControl(name))) return *c;
        throw std::logic_error("form has no control of the expected kind with that name");
    }
};

}  // namespace za::ui
