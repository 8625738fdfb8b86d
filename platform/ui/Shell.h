// The Windows shell as the installer uses it: special folders, the shell
// link (desktop shortcut) and starting a program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace za::ui {

class TForm;

// Special folders, by their CSIDL numbers. (Names of our own: Windows'
// headers define the CSIDL_ and SW_ names as macros.)
constexpr int32_t kCsidlPersonal = 5;           ///< the user's documents
constexpr int32_t kCsidlDesktopDirectory = 16;  ///< the user's desktop folder

// Show commands for starting a program.
constexpr int32_t kSwShow = 5;

/// A shell link object (a ".lnk" shortcut being built). The results of its
/// calls are not reported: a failure leaves no or a partial shortcut.
class TShellLink {
public:
    virtual ~TShellLink() = default;
    /// The program the shortcut starts.
    virtual void SetPath(const std::u16string& path) = 0;
    virtual void SetWorkingDirectory(const std::u16string& dir) = 0;
    /// Writes the shortcut file, replacing one of that name.
    virtual void Save(const std::u16string& linkFileName) = 0;
};

class TShell {
public:
    virtual ~TShell() = default;
    /// The path of a special folder without a final backslash, or empty text
    /// when the system cannot tell it.
    virtual std::u16string SpecialFolderPath(int32_t csidl) = 0;
    /// A new shell link object. Raises an error (za::EOSError) when the
    /// object or one of the interfaces it needs cannot be had.
    virtual std::unique_ptr<TShellLink> CreateShellLink() = 0;
    /// Starts a program (or opens a document) with a verb such as u"open",
    /// parameters, a working folder and a show command, and does not wait
    /// for it. owner is the window that owns any message the shell shows
    /// (nullptr: none). Returns the shell's result, above 32 on success.
    virtual intptr_t StartProgram(TForm* owner, const std::u16string& verb, const std::u16string& file,
                                  const std::u16string& parameters, const std::u16string& directory,
                                  int32_t showCommand) = 0;
};

}  // namespace za::ui
