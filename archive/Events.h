// Event parameter types and handler slots of the archive component. Every
// handler receives the raising component first; parameters passed by
// reference may be changed by the handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/ZARecords.h"

namespace za {

class TZABaseArchiver;

enum TZAProgressPhase : uint8_t { ppStart = 0, ppProcess = 1, ppEnd = 2 };
enum TZAAction : uint8_t { fxaRetry = 0, fxaIgnore = 1, fxaAbort = 2 };

using TZANotifyEvent = std::function<void(TZABaseArchiver& sender)>;
using TZAProgressEvent = std::function<void(TZABaseArchiver& sender, double progress, TZAProcessOperation operation,
                                            TZAProgressPhase phase, bool& cancel)>;
using TZAFileProgressEvent =
    std::function<void(TZABaseArchiver& sender, const std::u16string& fileName, double progress,
                       TZAProcessOperation operation, TZAProgressPhase phase, bool& cancel)>;
using TZACopyTempFileProgressEvent =
    std::function<void(TZABaseArchiver& sender, double progress, TZAProgressPhase phase, bool& cancel)>;
using TZAConfirmOverwriteEvent = std::function<void(TZABaseArchiver& sender, const std::u16string& sourceFileName,
                                                    std::u16string& destFileName, bool& confirm)>;
using TZAConfirmProcessFileEvent = std::function<void(TZABaseArchiver& sender, const std::u16string& fileName,
                                                      TZAProcessOperation operation, bool& confirm)>;
using TZAOnPasswordEvent = std::function<void(TZABaseArchiver& sender, const std::u16string& fileName,
                                              std::string& newPassword, bool& skipFile)>;
using TZAProcessFileFailureEvent =
    std::function<void(TZABaseArchiver& sender, const std::u16string& fileName, TZAProcessOperation operation,
                       int32_t nativeError, int32_t errorCode, const std::u16string& errorMessage, TZAAction& action)>;
/// An entry that failed its checks and was kept all the same
/// (ExtractCorruptedFiles): its name and why it failed.
using TZAKeptCorruptedFileEvent = std::function<void(TZABaseArchiver& sender, const std::u16string& fileName,
                                                     int32_t nativeError, const std::u16string& errorMessage)>;
using TZAOnRequestBlankVolumeEvent =
    std::function<void(TZABaseArchiver& sender, int32_t volumeNumber, std::u16string& volumeFileName, bool& cancel)>;
using TZAOnRequestFirstVolumeEvent =
    std::function<void(TZABaseArchiver& sender, std::u16string& volumeFileName, bool& cancel)>;
using TZAOnRequestLastVolumeEvent =
    std::function<void(TZABaseArchiver& sender, std::u16string& volumeFileName, bool& cancel)>;
using TZAOnRequestMiddleVolumeEvent =
    std::function<void(TZABaseArchiver& sender, int32_t volumeNumber, std::u16string& volumeFileName, bool& cancel)>;
using TZAOnDiskFullEvent = std::function<void(TZABaseArchiver& sender, int32_t volumeNumber,
                                              const std::u16string& volumeFileName, bool& cancel)>;
using TZAOnStoreFileEvent = std::function<void(TZABaseArchiver& sender, std::u16string& fileName, uint32_t& fileAttr,
                                               std::string& comment, const std::u16string& originalFileName)>;
using TZAOnExtractFileEvent = std::function<void(TZABaseArchiver& sender, std::u16string& fileName, uint32_t& fileAttr,
                                                 const std::string& comment)>;

}  // namespace za
