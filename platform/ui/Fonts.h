// Registering a font file with the running system.
#pragma once

#include <cstdint>
#include <string>

namespace za::ui {

class TFonts {
public:
    virtual ~TFonts() = default;
    /// Makes the fonts of a font file available until the session ends (not
    /// installed permanently). Returns the number of fonts added; 0 on
    /// failure.
    virtual int32_t AddFont(const std::u16string& fileName) = 0;
    /// Tells every top-level window that the set of fonts changed.
    virtual void BroadcastFontChange() = 0;
};

}  // namespace za::ui
