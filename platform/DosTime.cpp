// MS-DOS date and time (local time, two-second resolution) <-> Unix time.
#include <ctime>

#include "platform/FileLayer.h"

namespace za {

int64_t DosDateTimeToUnix(uint32_t dosDateTime) {
    const uint16_t date = static_cast<uint16_t>(dosDateTime >> 16);
    const uint16_t time = static_cast<uint16_t>(dosDateTime & 0xFFFF);
    std::tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    tm.tm_mon = (month < 1 ? 1 : month > 12 ? 12 : month) - 1;
    tm.tm_mday = day < 1 ? 1 : day;
    int hour = (time >> 11) & 0x1F, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
    tm.tm_hour = hour > 23 ? 23 : hour;
    tm.tm_min = minute > 59 ? 59 : minute;
    tm.tm_sec = second > 59 ? 59 : second;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

uint32_t UnixToDosDateTime(int64_t unixTime) {
    const std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0) return 0;
#else
    if (!localtime_r(&t, &tm)) return 0;
#endif
    if (tm.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    const uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    const uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | time;
}

}  // namespace za
