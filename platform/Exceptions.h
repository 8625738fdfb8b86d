// Exception classes of the platform layer.
//
// The engine raises EZAException (archive/ZAExcept.h) for what it detects
// itself. What the platform raises (a short stream read, a file that cannot be
// created or opened, an operating-system failure) has classes of its own that
// do not derive from EZAException: a batch of tagged entries consumes engine
// errors per entry but lets these leave the batch.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace za {

/// Base of every exception of the engine and its platform layer. Holds the
/// message as UTF-16 (what the engine's events hand on) and as UTF-8 (what()).
class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    const std::u16string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }
    int HelpContext() const noexcept { return 0; }

protected:
    void SetMessage(std::u16string message);

private:
    std::u16string FMessage;
    std::string FUtf8;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

/// A read that could not deliver the requested bytes: "Stream read error".
class EReadError : public EStreamError {
public:
    EReadError();
};

/// A write that could not take all bytes: "Stream write error".
class EWriteError : public EStreamError {
public:
    EWriteError();
};

/// 'Cannot create file "%s". <system message>'
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::u16string& fileName, const std::u16string& reason);
};

/// 'Cannot open file "%s". <system message>'
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::u16string& fileName, const std::u16string& reason);
};

/// An operating-system call failed; ErrorCode is errno or GetLastError().
class EOSError : public Exception {
public:
    EOSError(uint32_t errorCode, const std::u16string& message);
    uint32_t ErrorCode;
};

/// A plain error with a fixed text (for example "Cannot set spanning mode on
/// open archive").
class EPlainError : public Exception {
public:
    using Exception::Exception;
};

/// The system's text for an error number (errno on POSIX, GetLastError() on
/// Windows).
std::u16string SysErrorMessage(uint32_t errorCode);

}  // namespace za
