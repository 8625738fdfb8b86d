// File streams over POSIX descriptors. Sharing modes have no POSIX
// counterpart: they are accepted and not enforced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/FileLayer.h"
#include "platform/Streams.h"
#include "platform/posix/PosixPath.h"

namespace za {

TFileStream::TFileStream(const std::u16string& fileName, uint16_t mode) : FFileName(fileName), FHandle(-1) {
    const std::string path = posix::NativePath(fileName);
    int fd;
    if (mode == fmCreate) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) throw EFCreateError(fileName, SysErrorMessage(static_cast<uint32_t>(errno)));
    } else {
        static const int access[4] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR};
        fd = ::open(path.c_str(), access[mode & 3] | O_CLOEXEC);
        if (fd < 0) throw EFOpenError(fileName, SysErrorMessage(static_cast<uint32_t>(errno)));
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            throw EFOpenError(fileName, SysErrorMessage(EISDIR));
        }
    }
    FHandle = fd;
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(static_cast<int>(FHandle));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(static_cast<int>(FHandle), p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(static_cast<int>(FHandle), p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t r = ::lseek(static_cast<int>(FHandle), static_cast<off_t>(offset), whence[origin]);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TFileStream::GetSize() {
    struct stat st;
    if (::fstat(static_cast<int>(FHandle), &st) != 0) return TStream::GetSize();
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(static_cast<int>(FHandle), static_cast<off_t>(newSize)) != 0)
        throw EStreamError(u"Stream set size error");
    if (Position() > newSize) SetPosition(newSize);
}

bool TFileStream::SetFileDateTime(uint32_t dosDateTime) {
    const int64_t t = DosDateTimeToUnix(dosDateTime);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(t);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(static_cast<int>(FHandle), times) == 0;
}

bool TFileStream::Flush() { return ::fsync(static_cast<int>(FHandle)) == 0; }

}  // namespace za
