// The wildcard matcher, the mask rules for entry names, the per-entry test
// in both modes, the folder scope and the attribute filter.
#include <gtest/gtest.h>

#include "archive/Archiver.h"
#include "archive/ZAStrFunc.h"
#include "support/EngineTest.h"

using namespace za;
using namespace zt;

namespace {

TEST(Masks, FileNameAgainstOneMask) {
    struct Case {
        const char16_t* mask;
        const char16_t* name;
        bool match;
    } cases[] = {
        {u"*.*", u"README", true},
        {u"*.", u"README", true},
        {u"*.", u"README.", true},
        {u"*.", u"a.txt", false},
        {u"a*.*", u"abc", true},
        {u"*.*.bak", u"x.bak", true},
        {u"ab**", u"ab", false},
        {u"ab**", u"abc", true},
        {u"a*", u"a", true},
        {u"a?", u"a", false},
        {u"a?b", u"ab", false},
        {u"*b", u"abc", false},
        {u"*.TXT", u"readme.txt", true},
        {u"*.txt", u"docs/readme.txt", true},
        {u"abc", u"abc.", true},
        {u"abc.", u"abc.d", false},
        {u".", u"x", false},
        {u"", u"anything", false},
        {u"readme.", u"readme", true},
        {u"readme.", u"readme.txt", false},
        {u"*", u"", true},
        {u"?", u"", false},
        {u"*.", u"docs.v1/readme", false},
        {u"ÁRVÍZ*", u"árvíztűrő", true},
    };
    TZipArchiver arc(nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(arc.IsInternalFileMatchMask(c.name, c.mask), c.match) << U8(c.mask) << " / " << U8(c.name);
}

TEST(Masks, MatcherIsCaseSensitiveOnlyWhenAsked) {
    EXPECT_FALSE(WIsStrMatchPattern(u"ABC", u"abc", false));
    EXPECT_TRUE(WIsStrMatchPattern(u"ABC", u"abc", true));
    EXPECT_TRUE(WIsStrMatchPattern(u"x", u"*.*", false));  // "*.*" alone matches anything
    EXPECT_TRUE(WIsStrMatchPattern(u"abz", u"a**.*", false));
}

TEST(Masks, PathologicalMaskStaysFast) {
    // Without memoising, each '*' multiplies the work by the name length.
    const std::u16string name(20000, u'a');
    const std::u16string mask = u"*a*a*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(WIsStrMatchPattern(name, mask, true));
    EXPECT_TRUE(WIsStrMatchPattern(name + u"b", mask, true));
}

struct SelectionCase {
    const char* what;
    const char16_t* mask;
    const char16_t* exclusion;
    bool recurse;
    int32_t searchAttr;
    std::vector<std::string> selected;
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, SearchSelects) {
    const SelectionCase& c = GetParam();
    TempDir dir;
    ZipBuilder zb;
    zb.AddFile("docs/a.txt", "1").AddFile("docs/sub/a.txt", "2").AddFile("sub/README.TXT", "3");
    zb.Add({.name = "docs/", .externalAttr = 0x10}).AddFile("docs/a.tmp", "4").AddFile("top.txt", "5");
    zb.Add({.name = "hidden.txt", .data = ToBytes("6"), .externalAttr = 0x22});
    auto arc = OpenBytes(dir, zb.Build());
    arc->Options().SetRecurse(c.recurse);
    std::vector<std::string> got;
    TZAArchiveItem f;
    for (bool ok = arc->FindFirst(c.mask, f, c.searchAttr, c.exclusion); ok; ok = arc->FindNext(f))
        got.push_back(U8(arc->DMHandle()->CDir->GetItemPtr(f.Handle.ItemNo).Name));
    EXPECT_EQ(got, c.selected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Selection,
    ::testing::Values(
        SelectionCase{"folder mask, recursive", u"docs\\*.txt", u"", true, 63, {"docs/a.txt", "docs/sub/a.txt"}},
        SelectionCase{"folder mask, one folder", u"docs\\*.txt", u"", false, 63, {"docs/a.txt"}},
        SelectionCase{"bare name in every folder", u"readme.txt", u"", true, 63, {"sub/README.TXT"}},
        SelectionCase{"bare name, root only", u"readme.txt", u"", false, 63, {}},
        SelectionCase{
            "root scope keeps folder entries of the root", u"*.*", u"", false, 63, {"docs/", "top.txt", "hidden.txt"}},
        SelectionCase{"exclusion by name",
                      u"*.*",
                      u"*.tmp",
                      true,
                      63,
                      {"docs/a.txt", "docs/sub/a.txt", "sub/README.TXT", "docs/", "top.txt", "hidden.txt"}},
        SelectionCase{"exclusion with '\\' does not take",
                      u"docs\\*",
                      u"docs\\*",
                      true,
                      63,
                      {"docs/a.txt", "docs/sub/a.txt", "docs/a.tmp"}},
        SelectionCase{"exclusion with '/' takes", u"docs\\*", u"docs/*", true, 63, {}},
        SelectionCase{"hidden needs 0x02",
                      u"*.txt",
                      u"",
                      true,
                      0x21,
                      {"docs/a.txt", "docs/sub/a.txt", "sub/README.TXT", "top.txt"}},
        SelectionCase{"hidden with 0x23", u"h*", u"", true, 0x23, {"hidden.txt"}},
        SelectionCase{"folders need 0x10", u"docs", u"", true, 0x21, {}},
        SelectionCase{"folders with the default attribute", u"docs", u"", true, 10431, {"docs/"}},
        SelectionCase{"drive part is dropped", u"C:\\docs\\*.txt", u"", true, 63, {}}));

TEST(Masks, PropertyListsSelectAndExclude) {
    TempDir dir;
    auto arc =
        OpenBytes(dir, ZipBuilder().AddFile("a/x.txt", "1").AddFile("b/y.txt", "2").AddFile("c.doc", "3").Build());
    arc->SetFileMasks({u"*.txt", u"*.doc"});
    arc->SetExclusionMasks({u"b\\*"});  // names are compared with '\' in this mode
    std::vector<std::string> got;
    TZAArchiveItem f;
    for (bool ok = arc->FindFirst(f); ok; ok = arc->FindNext(f)) got.push_back(U8(f.FileName));
    EXPECT_EQ(got, (std::vector<std::string>{"x.txt", "c.doc"}));
    arc->SetFileMasks({});
    EXPECT_FALSE(arc->FindFirst(f));
}

TEST(Masks, AttributeFilter) {
    EXPECT_TRUE(TZABaseArchiver::CheckAttributesMatch(0x21, 0x20));  // read-only and archive never reject
    EXPECT_FALSE(TZABaseArchiver::CheckAttributesMatch(0x02, 0x21));
    EXPECT_TRUE(TZABaseArchiver::CheckAttributesMatch(0x02, 0x23));
    EXPECT_FALSE(TZABaseArchiver::CheckAttributesMatch(0x10, 0x2F));
    for (int32_t attr : {0x00, 0x02, 0x04, 0x08, 0x10, 0x3F, 0x7FFF})
        EXPECT_TRUE(TZABaseArchiver::CheckAttributesMatch(attr, 63) &&
                    TZABaseArchiver::CheckAttributesMatch(attr, 10431));
}

}  // namespace
