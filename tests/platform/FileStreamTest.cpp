// Time stamps and attributes set through an open file stream.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileLayer.h"
#include "platform/Streams.h"
#include "support/ZipBuilder.h"

using namespace za;
using namespace zt;

namespace {

uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day) << 16 |
           static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
}

TEST(FileStream, TimeStampsOfConsecutiveFiles) {
    // Times of one hour, the next hour, another day and back: each file gets
    // its own time, whatever the conversion keeps from the file before.
    const uint32_t times[] = {Dos(2025, 1, 1, 12, 0, 0),    Dos(2025, 1, 1, 12, 59, 58), Dos(2025, 1, 1, 13, 0, 2),
                              Dos(2025, 7, 15, 12, 30, 0),  Dos(2025, 1, 1, 12, 30, 10), Dos(2025, 1, 1, 12, 61, 0),
                              Dos(1999, 12, 31, 23, 59, 58)};
    TempDir dir;
    int n = 0;
    for (const uint32_t t : times) {
        const std::u16string name = dir.u16() + u"/f" + static_cast<char16_t>(u'a' + n++);
        {
            TFileStream f(name, fmCreate);
            ASSERT_TRUE(f.SetFileDateTime(t));
        }
        const int64_t expected = DosDateTimeToUnix(t);
#ifdef _WIN32
        EXPECT_EQ(WFileAge(name), static_cast<int32_t>(UnixToDosDateTime(expected))) << std::hex << t;
#else
        const auto written =
            std::filesystem::last_write_time(std::filesystem::path(dir.path()) / name.substr(dir.u16().size() + 1));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::file_clock::to_sys(written).time_since_epoch())
                                 .count();
        EXPECT_EQ(seconds, expected) << std::hex << t;
#endif
    }
}

TEST(FileStream, AttributesThroughTheOpenFile) {
    TempDir dir;
    const std::u16string plain = dir.u16() + u"/plain", readOnly = dir.u16() + u"/ro";
    for (const auto& [name, attr] : {std::pair{plain, faArchive}, std::pair{readOnly, faReadOnly | faArchive}}) {
        TFileStream f(name, fmCreate);
        EXPECT_EQ(f.Write("x", 1), 1);
        EXPECT_TRUE(f.SetAttributes(attr));
    }
    EXPECT_EQ(WFileGetAttr(plain) & static_cast<int32_t>(faReadOnly), 0);
    EXPECT_NE(WFileGetAttr(readOnly) & static_cast<int32_t>(faReadOnly), 0);
    WFileSetAttr(readOnly, 0);
}

}  // namespace
