#include "platform/Streams.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"

namespace za {

int64_t TStream::GetSize() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = Read(p, count);
        if (n <= 0) throw EReadError();
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = Write(p, count);
        if (n <= 0) throw EWriteError();
        p += n;
        count -= n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t done = 0;
    while (done < count) {
        const int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        done += n;
    }
    return done;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t size = static_cast<int64_t>(FData.size());
    if (count <= 0 || FPos >= size) return 0;
    const int64_t n = std::min(count, size - FPos);
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t end = FPos + count;
    if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = FPos;
    else if (origin == soEnd) base = static_cast<int64_t>(FData.size());
    const int64_t pos = base + offset;
    FPos = pos < 0 ? 0 : pos;
    return FPos;
}

void TMemoryStream::SetSize(int64_t newSize) {
    FData.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
    if (FPos > newSize) FPos = std::max<int64_t>(newSize, 0);
}

TReadBufferStream::TReadBufferStream(TStream& source, size_t bufferSize)
    : FSource(source),
      FBuffer(std::make_unique_for_overwrite<uint8_t[]>(bufferSize)),
      FBufSize(static_cast<int64_t>(bufferSize)),
      FPos(source.Position()),
      FSize(source.Size()) {}

int64_t TReadBufferStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPos >= FSize) return 0;
    count = std::min(count, FSize - FPos);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (FPos >= FBufStart && FPos < FBufStart + FBufLen) {
            const int64_t n = std::min(count - done, FBufStart + FBufLen - FPos);
            std::memcpy(out + done, FBuffer.get() + (FPos - FBufStart), static_cast<size_t>(n));
            done += n;
            FPos += n;
            continue;
        }
        const int64_t want = count - done;
        if (want >= FBufSize) {
            // Large reads go straight to the source.
            FSource.SetPosition(FPos);
            const int64_t n = FSource.Read(out + done, want);
            if (n <= 0) break;
            done += n;
            FPos += n;
            continue;
        }
        FSource.SetPosition(FPos);
        FBufStart = FPos;
        FBufLen = std::max<int64_t>(FSource.Read(FBuffer.get(), FBufSize), 0);
        if (FBufLen == 0) break;
    }
    return done;
}

int64_t TReadBufferStream::Write(const void*, int64_t) { return 0; }

int64_t TReadBufferStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = FPos;
    else if (origin == soEnd) base = FSize;
    const int64_t pos = base + offset;
    FPos = pos < 0 ? 0 : pos;
    return FPos;
}

void TReadBufferStream::SetSize(int64_t) { throw EStreamError(u"Stream is read-only"); }

void TMemoryStream::LoadFromFile(const std::u16string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    const int64_t size = f.Size();
    FData.resize(static_cast<size_t>(size));
    if (size > 0) f.ReadBuffer(FData.data(), size);
    FPos = 0;
}

void TMemoryStream::SaveToFile(const std::u16string& fileName) {
    TFileStream f(fileName, fmCreate);
    if (!FData.empty()) f.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

}  // namespace za
