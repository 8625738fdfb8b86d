// The wildcard matcher used for entry masks.
//
// Grammar: '*' matches any run of characters, including none and including
// path separators; '?' matches exactly one character; every other character
// matches itself (case-insensitively when ignoreCase is set, through the
// platform's Unicode upper-case mapping and locale-aware comparison). There
// is no escape. Strings end at their first NUL.
//
// Known quirks, kept because masks rely on them:
//  - a pattern (or the rest of one reached after a '*') that is exactly
//    "*.*" matches anything, also a name without a dot;
//  - a '*' never matches the empty rest of the string when more pattern
//    follows it, so "ab**" does not match "ab" but does match "abc";
//  - "a?" does not match "a".
//
// The matcher remembers, per '*', from which string position on every try
// has failed, so a mask with many '*' against a long name costs about their
// product instead of growing exponentially.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace za {

// Entry names inside the engine use '\' between their parts; stored names
// may use '/'. '\' and ':' end a folder part.

/// The name with every '/' turned into '\'.
inline std::u16string ZABackslashed(std::u16string s) {
    std::replace(s.begin(), s.end(), u'/', u'\\');
    return s;
}
/// The text after the last '\' or ':'.
inline std::u16string ZANamePart(const std::u16string& s) {
    const size_t i = s.find_last_of(u"\\:");
    return i == std::u16string::npos ? s : s.substr(i + 1);
}
/// The text up to and including the last '\' or ':' (empty without one).
inline std::u16string ZAFolderPart(const std::u16string& s) {
    const size_t i = s.find_last_of(u"\\:");
    return i == std::u16string::npos ? std::u16string() : s.substr(0, i + 1);
}

bool WIsStrMatchPattern(std::u16string_view str, std::u16string_view pattern, bool ignoreCase);
/// The engine's entry point to the matcher.
bool ZAIsStrMatchPattern(std::u16string_view str, std::u16string_view pattern, bool ignoreCase);

}  // namespace za
