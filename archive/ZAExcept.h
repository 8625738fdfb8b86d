// EZAException: every failure the engine detects itself.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/Exceptions.h"

namespace za {

class TComponent;

/// One format argument: a text for "%s" or a number for "%d".
using TZAFormatArg = std::variant<std::u16string, int64_t>;

/// Raised with a native error code (0 to 62). ErrorCode is the message index
/// the code maps to (0 when unmapped). The message is
///   [<component name>: ]<text> - Native error: <code, 5 digits zero-padded>
class EZAException : public Exception {
public:
    EZAException(int32_t nativeErr, const TComponent* component);
    EZAException(int32_t nativeErr, const std::vector<TZAFormatArg>& args, const TComponent* component);

    int32_t ErrorCode;
    int32_t NativeError;

private:
    static std::u16string Compose(int32_t nativeErr, const std::vector<TZAFormatArg>* args,
                                  const TComponent* component, int32_t& errorCode);
};

/// Formats text with "%s"/"%d" placeholders (and "%%"), taking the arguments
/// in order. A placeholder without an argument stays as it is.
std::u16string ZAFormat(std::u16string_view text, const std::vector<TZAFormatArg>& args);

}  // namespace za
