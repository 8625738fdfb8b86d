#include "support/EngineTest.h"

#include "platform/Streams.h"

namespace zt {

std::unique_ptr<za::TZipArchiver> ArchiverFor(const TempDir& dir, const Bytes& bytes, std::string_view fileName) {
    WriteFile(dir.path() / PathFromU8(fileName), bytes);
    auto arc = std::make_unique<za::TZipArchiver>(nullptr);
    arc->SetName(u"ZipArchiver");
    arc->SetFileName(dir.u16(fileName));
    return arc;
}

namespace {

// An archiver that reads its archive from a memory stream it owns. The
// archive is closed before the stream goes.
class TMemoryArchiver : public za::TZipArchiver {
public:
    explicit TMemoryArchiver(const Bytes& bytes)
        : za::TZipArchiver(nullptr), FStream(std::vector<uint8_t>(bytes.begin(), bytes.end())) {}
    ~TMemoryArchiver() override { CloseArchive(); }
    TMemoryArchiver(const TMemoryArchiver&) = delete;
    TMemoryArchiver& operator=(const TMemoryArchiver&) = delete;

    za::TMemoryStream& Stream() { return FStream; }

private:
    za::TMemoryStream FStream;
};

}  // namespace

std::unique_ptr<za::TZipArchiver> OpenBytes(const TempDir& dir, const Bytes& bytes, bool openCorrupted,
                                            std::string_view fileName) {
    if (fileName != kDefaultArchiveName) {
        // A test of something the file's name decides: the archive on disk.
        auto arc = ArchiverFor(dir, bytes, fileName);
        arc->SetOpenCorruptedArchives(openCorrupted);
        arc->OpenArchive(za::fmOpenRead | za::fmShareDenyNone);
        return arc;
    }
    auto arc = std::make_unique<TMemoryArchiver>(bytes);
    arc->SetName(u"ZipArchiver");
    arc->SetOpenCorruptedArchives(openCorrupted);
    arc->OpenArchive(arc->Stream());
    return arc;
}

std::vector<std::string> EntryNames(za::TZABaseArchiver& arc) {
    std::vector<std::string> names;
    const za::TZADirArray& dir = *arc.DMHandle()->CDir;
    for (int32_t i = 0; i < dir.Count(); ++i) names.push_back(U8(dir.GetItemPtr(i).Name));
    return names;
}

std::string ExpectZAError(const std::function<void()>& fn, int nativeError) {
    try {
        fn();
    } catch (const za::EZAException& e) {
        EXPECT_EQ(e.NativeError, nativeError) << e.what();
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected engine error " << nativeError << ", got: " << e.what();
        return "";
    }
    ADD_FAILURE() << "expected engine error " << nativeError << ", nothing was raised";
    return "";
}

}  // namespace zt
