// The application object: title, forms, message loop and the plain message
// boxes.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Controls.h"

namespace za::ui {

class TApplication {
public:
    virtual ~TApplication() = default;

    /// The program's title: the task-bar text and the caption of every
    /// message box below.
    virtual std::u16string Title() const = 0;
    virtual void SetTitle(const std::u16string& v) = 0;

    /// Creates a form and all controls of its table, hidden. The caller owns
    /// it; it must not outlive the application object.
    virtual std::unique_ptr<TForm> CreateForm(const TFormSpec& def) = 0;
    /// Shows mainForm and dispatches window messages until it is closed.
    virtual void Run(TForm& mainForm) = 0;
    /// Dispatches the window messages waiting now (repaints, input) and
    /// returns; used to let a busy window repaint.
    virtual void ProcessMessages() = 0;

    /// The plain message box: modal, caption Title(), the text, one OK
    /// button. Returns when it is closed.
    virtual void ShowMessage(const std::u16string& text) = 0;
    /// The standard error display for an error that nobody handled: like
    /// ShowMessage, with the error icon and the error's own text.
    virtual void ShowException(const std::u16string& message) = 0;
};

}  // namespace za::ui
