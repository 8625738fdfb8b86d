// The two window layouts: colours, positions, sizes, fonts and settings of
// every control of the main window and of the new-folder dialog, as tables
// the platform builds the windows from.
#pragma once

#include "platform/ui/Controls.h"

namespace velmaro {

// Colours (0x00BBGGRR).
inline constexpr za::ui::TColor kColorText = 2577702;         // #265527: window background, all text, the rule Panel5
inline constexpr za::ui::TColor kColorPanel1 = 16638920;      // #C8E3FD: Panel1, covered by the other panels
inline constexpr za::ui::TColor kColorPanel = 13692132;       // #E4ECD0: Panel4, pnlUpdate, the new-folder dialog
inline constexpr za::ui::TColor kColorFolderList = 11857368;  // #D8EDB4: Drive and Dir
inline constexpr za::ui::TColor kColorBars = 10410693;        // #C5DA9E: header bar Panel3, bottom bar Panel2
inline constexpr za::ui::TColor kColorNameEdit = 11988442;    // #DAEDB6: the new-folder dialog's name field

/// TfrmMain: 601 x 334 client pixels.
const za::ui::TFormSpec& MainFormSpec();
/// TfrmUjMappa: 404 x 92 client pixels.
const za::ui::TFormSpec& UjMappaFormSpec();

}  // namespace velmaro
