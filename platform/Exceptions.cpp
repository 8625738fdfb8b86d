#include "platform/Exceptions.h"

#include "platform/TextServices.h"

namespace za {

Exception::Exception(std::u16string message) { SetMessage(std::move(message)); }

void Exception::SetMessage(std::u16string message) {
    FMessage = std::move(message);
    FUtf8 = WideToUtf8(FMessage);
}

EReadError::EReadError() : EStreamError(u"Stream read error") {}

EWriteError::EWriteError() : EStreamError(u"Stream write error") {}

EFCreateError::EFCreateError(const std::u16string& fileName, const std::u16string& reason)
    : EStreamError(u"Cannot create file \"" + fileName + u"\". " + reason) {}

EFOpenError::EFOpenError(const std::u16string& fileName, const std::u16string& reason)
    : EStreamError(u"Cannot open file \"" + fileName + u"\". " + reason) {}

EOSError::EOSError(uint32_t errorCode, const std::u16string& message) : Exception(message), ErrorCode(errorCode) {}

}  // namespace za
