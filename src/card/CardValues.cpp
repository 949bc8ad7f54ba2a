/*
 * Implements the key=value record by linear scan. Find returns a key's index or -1, and Value and
 * SetValue are built on it.
 */
#include "card/CardValues.h"

#include "system/Text.h"

namespace varlisk {

long TCardValues::Find(std::string_view key) const {
    for (size_t i = 0; i < fEntries.size(); ++i)
        if (SameTextAscii(fEntries[i].first, key))
            return static_cast<long>(i);
    return -1;
}

std::string TCardValues::Value(std::string_view key) const {
    const long i = Find(key);
    return i < 0 ? std::string() : fEntries[static_cast<size_t>(i)].second;
}

// An empty value erases the key, so a later value for that key is appended at the end of the list.
void TCardValues::SetValue(std::string_view key, std::string value) {
    const long i = Find(key);
    if (value.empty()) {
        if (i >= 0)
            fEntries.erase(fEntries.begin() + i);
        return;
    }
    if (i >= 0)
        fEntries[static_cast<size_t>(i)].second = std::move(value);
    else
        fEntries.emplace_back(std::string(key), std::move(value));
}

} // namespace varlisk
