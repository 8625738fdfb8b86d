#include "archive/ZAStrFunc.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/TextServices.h"

namespace za {

namespace {

std::u16string_view UpToNul(std::u16string_view s) {
    const size_t z = s.find(u'\0');
    return z == std::u16string_view::npos ? s : s.substr(0, z);
}

bool CharsEqual(char16_t a, char16_t b, bool ignoreCase) {
    if (ignoreCase) {
        a = WideUpperChar(a);
        b = WideUpperChar(b);
    }
    if (a == b) return true;
    return WideCompareStrL(std::u16string_view(&a, 1), std::u16string_view(&b, 1), 1) == 0;
}

class Matcher {
public:
    Matcher(std::u16string_view s, std::u16string_view p, bool ignoreCase) : S(s), P(p), IgnoreCase(ignoreCase) {}

    bool Match(size_t i, size_t j) {
        // On entry: a pattern that is exactly "*.*" matches everything.
        if (P.substr(j) == u"*.*") return true;
        for (;;) {
            if (P.substr(j) == u"*") return true;
            if (i >= S.size()) return j >= P.size();
            if (j < P.size() && P[j] == u'*') {
                // Try the rest of the string from each later start; the empty
                // rest is not tried. A success ends the whole match, so only
                // failures are remembered: once every start from some k on
                // has failed for this '*', later tries stop at k.
                size_t& failFrom = FailFrom(j);
                const size_t end = std::min(S.size(), failFrom);
                for (size_t k = i; k < end; ++k)
                    if (Match(k, j + 1)) return true;
                failFrom = std::min(failFrom, i);
                return false;
            }
            if (j >= P.size()) return false;
            if (P[j] != u'?' && !CharsEqual(S[i], P[j], IgnoreCase)) return false;
            ++i;
            ++j;
        }
    }

private:
    size_t& FailFrom(size_t star) {
        if (FailFromByStar.empty()) FailFromByStar.assign(P.size(), SIZE_MAX);
        return FailFromByStar[star];
    }

    std::u16string_view S, P;
    bool IgnoreCase;
    std::vector<size_t> FailFromByStar;  // per '*' position: all starts from here on fail
};

}  // namespace

bool WIsStrMatchPattern(std::u16string_view str, std::u16string_view pattern, bool ignoreCase) {
    Matcher m(UpToNul(str), UpToNul(pattern), ignoreCase);
    return m.Match(0, 0);
}

bool ZAIsStrMatchPattern(std::u16string_view str, std::u16string_view pattern, bool ignoreCase) {
    return WIsStrMatchPattern(str, pattern, ignoreCase);
}

}  // namespace za
