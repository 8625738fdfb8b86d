#include "installer/Layout.h"

#include "installer/Texts.h"

namespace velmaro {

using za::ui::TAlign;
using za::ui::TBevelKind;
using za::ui::TControlKind;
using za::ui::TControlSpec;
using za::ui::TFormSpec;
using za::ui::TTextAlign;

namespace {

// Parents come before their children. Tab orders count among the parent's
// children. Panel4 and pnlUpdate occupy the same rectangle: the update panel,
// when shown, hides the folder selection completely.
// The tables keep one control to a few lines, as on a form designer's sheet.
// clang-format off
constexpr TControlSpec kMainControls[] = {
    {.Kind = TControlKind::Panel, .Name = u"Panel1", .Align = TAlign::Client,
     .Left = 0, .Top = 0, .Width = 601, .Height = 334, .Color = kColorPanel1, .TabOrder = 0},

    {.Kind = TControlKind::Panel, .Name = u"Panel3", .Parent = u"Panel1", .Align = TAlign::Top,
     .Left = 0, .Top = 0, .Width = 601, .Height = 37, .Color = kColorBars, .TabOrder = 1},
    {.Kind = TControlKind::Image, .Name = u"Image1", .Parent = u"Panel3",
     .Left = 6, .Top = 3, .Width = 32, .Height = 32, .Transparent = true, .ResourceId = kIconResourceId},
    {.Kind = TControlKind::Label, .Name = u"Label2", .Parent = u"Panel3",
     .Left = 40, .Top = 2, .Width = 229, .Height = 20, .FontHeight = -16, .Bold = true},
    {.Kind = TControlKind::Label, .Name = u"Label3", .Parent = u"Panel3",
     .Left = 56, .Top = 21, .Width = 48, .Height = 13, .Caption = kLabel3Caption, .Bold = true},

    {.Kind = TControlKind::Panel, .Name = u"Panel4", .Parent = u"Panel1", .Align = TAlign::Client,
     .Left = 0, .Top = 37, .Width = 601, .Height = 239, .Caption = kOneBlank, .Color = kColorPanel, .TabOrder = 2},
    {.Kind = TControlKind::Label, .Name = u"Label1", .Parent = u"Panel4",
     .Left = 8, .Top = 9, .Width = 220, .Height = 13, .Caption = kLabel1Caption, .Bold = true},
    {.Kind = TControlKind::DriveBox, .Name = u"Drive", .Parent = u"Panel4",
     .Left = 240, .Top = 6, .Width = 209, .Height = 19, .Color = kColorFolderList, .TabOrder = 1,
     .Flat = true, .BevelKind = TBevelKind::Soft, .LinkedTo = u"Dir"},
    {.Kind = TControlKind::FolderList, .Name = u"Dir", .Parent = u"Panel4",
     .Left = 8, .Top = 30, .Width = 585, .Height = 177, .Color = kColorFolderList, .TabOrder = 2,
     .Flat = true, .ItemHeight = 16},
    {.Kind = TControlKind::Button, .Name = u"btnUjMappa", .Parent = u"Panel4",
     .Left = 408, .Top = 209, .Width = 185, .Height = 22, .Caption = kUjMappaButton, .TabOrder = 0},

    {.Kind = TControlKind::Panel, .Name = u"pnlUpdate", .Parent = u"Panel1", .Align = TAlign::Client,
     .Left = 0, .Top = 37, .Width = 601, .Height = 239, .Caption = kOneBlank, .Color = kColorPanel, .TabOrder = 3,
     .Visible = false},
    {.Kind = TControlKind::Label, .Name = u"Label4", .Parent = u"pnlUpdate",
     .Left = 16, .Top = 32, .Width = 569, .Height = 57, .Caption = kLabel4Caption, .Bold = true,
     .WordWrap = true, .Alignment = TTextAlign::Center, .AutoSize = false},
    {.Kind = TControlKind::Panel, .Name = u"Panel5", .Parent = u"pnlUpdate",
     .Left = 8, .Top = 109, .Width = 585, .Height = 2, .Caption = kOneBlank, .Color = kColorText, .TabOrder = 0},
    {.Kind = TControlKind::Label, .Name = u"Label5", .Parent = u"pnlUpdate",
     .Left = 16, .Top = 136, .Width = 569, .Height = 17, .Caption = kLabel5Caption, .Bold = true,
     .WordWrap = true, .Alignment = TTextAlign::Center, .AutoSize = false},
    {.Kind = TControlKind::Label, .Name = u"lblPath", .Parent = u"pnlUpdate",
     .Left = 16, .Top = 152, .Width = 569, .Height = 81, .FontHeight = -16, .Bold = true,
     .WordWrap = true, .Alignment = TTextAlign::Center, .AutoSize = false},

    {.Kind = TControlKind::Panel, .Name = u"Panel2", .Parent = u"Panel1", .Align = TAlign::Bottom,
     .Left = 0, .Top = 276, .Width = 601, .Height = 58, .Color = kColorBars, .TabOrder = 0},
    {.Kind = TControlKind::CheckBox, .Name = u"chkShortcut", .Parent = u"Panel2",
     .Left = 16, .Top = 3, .Width = 305, .Height = 17, .Caption = kShortcutCaption, .Color = za::ui::clYellow,
     .Bold = true, .TabOrder = 2, .Visible = false, .Checked = true},
    {.Kind = TControlKind::Label, .Name = u"lblWait", .Parent = u"Panel2",
     .Left = 8, .Top = 19, .Width = 126, .Height = 20, .Caption = kWaitCaption, .FontHeight = -16, .Bold = true,
     .Visible = false},
    {.Kind = TControlKind::Button, .Name = u"btnRun", .Parent = u"Panel2",
     .Left = 325, .Top = 14, .Width = 163, .Height = 33, .Caption = kRunButton, .FontHeight = -16, .Bold = true,
     .TabOrder = 0},
    {.Kind = TControlKind::Button, .Name = u"btnExit", .Parent = u"Panel2",
     .Left = 493, .Top = 14, .Width = 99, .Height = 33, .Caption = kExitButton, .FontHeight = -16, .Bold = true,
     .TabOrder = 1},
};
// clang-format on

constexpr TFormSpec kMainForm = {
    .ClassName = u"TfrmMain",
    .Caption = kMainCaption,
    .ClientWidth = 601,
    .ClientHeight = 334,
    .FrameWidth = 2,
    .Color = kColorText,
    .FontColor = kColorText,
    .Controls = kMainControls,
};

// The tables keep one control to a few lines, as on a form designer's sheet.
// clang-format off
constexpr TControlSpec kUjMappaControls[] = {
    {.Kind = TControlKind::Label, .Name = u"Label1",
     .Left = 8, .Top = 16, .Width = 161, .Height = 13, .Caption = kUjMappaLabel1, .Bold = true},
    {.Kind = TControlKind::Edit, .Name = u"edtMappa",
     .Left = 8, .Top = 32, .Width = 386, .Height = 21, .Color = kColorNameEdit, .TabOrder = 0, .MaxLength = 20},
    {.Kind = TControlKind::Button, .Name = u"btnMegsem",
     .Left = 320, .Top = 60, .Width = 75, .Height = 25, .Caption = kCancelButton, .TabOrder = 2,
     .ModalResult = za::mrCancel, .Cancel = true},
    {.Kind = TControlKind::Button, .Name = u"btnLetrehoz",
     .Left = 240, .Top = 60, .Width = 75, .Height = 25, .Caption = kCreateButton, .TabOrder = 1,
     .ModalResult = za::mrOk},
    {.Kind = TControlKind::Label, .Name = u"Label2",
     .Left = 8, .Top = 59, .Width = 209, .Height = 26, .Caption = kUjMappaLabel2, .WordWrap = true},
    {.Kind = TControlKind::Label, .Name = u"Label3",
     .Left = 68, .Top = 73, .Width = 84, .Height = 13, .Caption = kUjMappaLabel3, .Bold = true},
};
// clang-format on

constexpr TFormSpec kUjMappaForm = {
    .ClassName = u"TfrmUjMappa",
    .Caption = kUjMappaCaption,
    .ClientWidth = 404,
    .ClientHeight = 92,
    .Color = kColorPanel,
    .FontColor = kColorText,
    .Controls = kUjMappaControls,
};

}  // namespace

const TFormSpec& MainFormSpec() { return kMainForm; }
const TFormSpec& UjMappaFormSpec() { return kUjMappaForm; }

}  // namespace velmaro
