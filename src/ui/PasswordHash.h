#pragma once

// The editing password is never kept in the clear: the configuration holds
// "pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>". A line in any
// other form was written by an older version, which stored the password as
// typed; it still opens the lock and is replaced by its hash at the next save.

#include <QString>
#include <string>

namespace varlisk {

inline constexpr int kPasswordIterations = 600000;

// A fresh salted hash of the password (the text as typed, already trimmed).
std::string HashPassword(const QString& password, int iterations = kPasswordIterations);

// Whether the stored text is in the hash form (it may still be malformed).
bool IsPasswordHash(const std::string& stored);

// Whether the typed password opens a lock whose stored password is `stored`
// (hash form, or an older clear text compared exactly). A malformed hash
// opens nothing.
bool PasswordMatches(const QString& typed, const std::string& stored);

// What the configuration keeps after "Salva": the typed password's hash, or
// with nothing typed the stored one (an older clear text turned into its hash).
std::string PasswordToStore(const QString& typed, const std::string& stored);

} // namespace varlisk
