#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varlisk {

// One read: an ordered key=value list of Windows-1252 texts. An empty value and
// an absent key are the same thing; keys keep the order of their first value.
// Keys compare without ASCII case, as the lists the readers hand over do.
class TCardValues {
public:
    using Entry = std::pair<std::string, std::string>;

    std::string Value(std::string_view key) const;
    void SetValue(std::string_view key, std::string value);
    bool Has(std::string_view key) const { return Find(key) >= 0; }
    const std::vector<Entry>& Entries() const { return fEntries; }
    size_t Count() const { return fEntries.size(); }
    void Clear() { fEntries.clear(); }

    bool operator==(const TCardValues&) const = default;

private:
    long Find(std::string_view key) const;
    std::vector<Entry> fEntries;
};

} // namespace varlisk
