// Reading the registry: one text value under the current user.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace za::ui {

/// A registry value could not be read as asked, e.g. it holds another kind
/// of data than text.
class ERegistryError : public Exception {
public:
    using Exception::Exception;
};

class TRegistry {
public:
    virtual ~TRegistry() = default;
    /// Opens key (a path such as u"Software\\Quenvar\\Velmaro") under
    /// HKEY_CURRENT_USER for reading, without creating it, reads the text
    /// value valueName and closes the key. A missing key or a missing value
    /// reads as empty text. A value of another kind than text raises
    /// ERegistryError.
    virtual std::u16string ReadCurrentUserText(const std::u16string& key, const std::u16string& valueName) = 0;
};

}  // namespace za::ui
