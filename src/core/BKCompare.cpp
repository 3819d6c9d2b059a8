/*
 * Orders catalog records by Kind first and then by name. Names that contain a separator or a drive
 * are split into a root name, a root separator and elements, and are compared part by part in
 * UTF-16 code units. Plain names are compared as they stand. CompareCatalogItems wraps this for
 * callbacks that pass record pointers as integers.
 */
#include "BKCompare.h"

#include <algorithm>
#include <vector>

#include "BKRecords.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A name split the way a host path is: root name, root separator, elements.
struct PathParts {
    std::u16string_view RootName;
    bool HasRootDir = false;
    std::vector<std::u16string_view> Elements;
};

PathParts SplitPath(std::u16string_view s)
{
    PathParts parts;
    size_t pos = 0;
    // "C:/a//b/" gives root name "C:", a root separator and the elements "a", "b" and "".
    if (s.size() >= 2 && s[1] == u':' && IsDriveLetter(s[0])) {
        pos = 2; // "C:"
    } else if (s.size() >= 3 && IsSeparator(s[0]) && IsSeparator(s[1]) && !IsSeparator(s[2])) {
        pos = 2; // "//server"
        while (pos < s.size() && !IsSeparator(s[pos]))
            ++pos;
    }
    parts.RootName = s.substr(0, pos);
    if (pos < s.size() && IsSeparator(s[pos])) {
        parts.HasRootDir = true;
        while (pos < s.size() && IsSeparator(s[pos]))
            ++pos;
    }
    while (pos < s.size()) {
        size_t end = pos;
        while (end < s.size() && !IsSeparator(s[end]))
            ++end;
        parts.Elements.push_back(s.substr(pos, end - pos));
        if (end == s.size())
            break;
        while (end < s.size() && IsSeparator(s[end]))
            ++end;
        if (end == s.size())
            parts.Elements.push_back({}); // a trailing separator ends in an empty element
        pos = end;
    }
    return parts;
}

int Sign(int v) { return (v > 0) - (v < 0); }

int CompareUnits(std::u16string_view a, std::u16string_view b) { return Sign(a.compare(b)); }

// A name with no separator and no drive: one element, or none when empty.
bool IsSingleElement(std::u16string_view s)
{
    if (s.size() >= 2 && s[1] == u':' && IsDriveLetter(s[0]))
        return false;
    return std::none_of(s.begin(), s.end(), IsSeparator);
}

} // namespace

int CompareNamesAsPaths(const std::u16string& a, const std::u16string& b)
{
    // The common case, catalog names: compared as they stand.
    if (IsSingleElement(a) && IsSingleElement(b))
        return CompareUnits(a, b);
    const PathParts pa = SplitPath(a);
    const PathParts pb = SplitPath(b);
    // Root names decide first. Then a rooted path sorts after an unrooted one, then the elements
    // decide in turn. When one list is a prefix of the other, the shorter sorts first, so "a/b"
    // comes before "a/b/", whose last element is "".
    if (int r = CompareUnits(pa.RootName, pb.RootName))
        return r;
    if (pa.HasRootDir != pb.HasRootDir)
        return pa.HasRootDir ? 1 : -1;
    const size_t n = std::min(pa.Elements.size(), pb.Elements.size());
    for (size_t i = 0; i < n; ++i)
        if (int r = CompareUnits(pa.Elements[i], pb.Elements[i]))
            return r;
    if (pa.Elements.size() == pb.Elements.size())
        return 0;
    return pa.Elements.size() < pb.Elements.size() ? -1 : 1;
}

int CompareCatalogRecords(const CatalogRecord& a, const CatalogRecord& b)
{
    if (a.Kind != b.Kind)
        return a.Kind < b.Kind ? -1 : 1;
    return CompareNamesAsPaths(a.Name, b.Name);
}

int CompareCatalogItems(intptr_t itemA, intptr_t itemB, intptr_t /*context*/)
{
    const auto* a = reinterpret_cast<const CatalogRecord*>(itemA);
    const auto* b = reinterpret_cast<const CatalogRecord*>(itemB);
    // A null pointer sorts before any record; two nulls are equal.
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    return CompareCatalogRecords(*a, *b);
}
