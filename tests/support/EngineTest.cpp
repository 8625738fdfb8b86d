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

std::unique_ptr<za::TZipArchiver> OpenBytes(const TempDir& dir, const Bytes& bytes, bool openCorrupted,
                                            std::string_view fileName) {
    auto arc = ArchiverFor(dir, bytes, fileName);
    arc->SetOpenCorruptedArchives(openCorrupted);
    arc->OpenArchive(za::fmOpenRead | za::fmShareDenyNone);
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
