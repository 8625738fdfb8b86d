// Everything the installer's logic needs from the platform, in one bundle
// handed to its windows. The platform (Win32, or the test bodies) owns the
// services; the bundle only refers to them.
//
// Operation names avoid the names that Windows' headers define as macros
// (MessageBox, CopyFile, ShellExecute, ...), so that a Win32 body can include
// <windows.h> before these headers.
#pragma once

#include "platform/ui/Application.h"
#include "platform/ui/FileOps.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Registry.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Shell.h"

namespace za::ui {

struct TUIPlatform {
    TApplication& Application;
    TRegistry& Registry;
    TShell& Shell;
    TFonts& Fonts;
    TResources& Resources;
    TFileOps& Files;
};

}  // namespace za::ui
