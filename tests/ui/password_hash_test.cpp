/*
 * Checks the password helpers. The stored form is four '$'-separated fields: scheme, iteration
 * count, base64 salt and base64 digest. Each call draws a fresh salt, and only the exact password
 * verifies. Older clear-text entries are compared directly, malformed hashes are rejected, and
 * PasswordToStore decides what the settings keep on save. Most tests pass the small kFew count so
 * hashing stays quick; one checks the default count.
 */
#include "ui/PasswordHash.h"

#include <QByteArray>
#include <QList>
#include <gtest/gtest.h>

using namespace varlisk;

namespace {
// Enough rounds to exercise the format; the program's own count makes each hash take a noticeable moment.
constexpr int kFew = 1000;
} // namespace

// Hashing one password twice must give two different strings. The decoded salt must be 16 bytes
// and the digest 32, the size of a SHA-256 output. The clear text must appear nowhere in the
// result.
TEST(PasswordHash, hashIsSelfDescribingAndSalted) {
    const std::string a = HashPassword(QStringLiteral("segreto"), kFew);
    const std::string b = HashPassword(QStringLiteral("segreto"), kFew);
    const QList<QByteArray> parts = QByteArray::fromStdString(a).split('$');
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0], "pbkdf2-sha256");
    // The second field is the iteration count passed in, written as decimal text.
    EXPECT_EQ(parts[1], "1000");
    EXPECT_EQ(QByteArray::fromBase64(parts[2]).size(), 16);
    EXPECT_EQ(QByteArray::fromBase64(parts[3]).size(), 32);
    EXPECT_NE(a, b) << "two hashes of one password must differ by their salt";
    EXPECT_EQ(a.find("segreto"), std::string::npos);
    EXPECT_TRUE(IsPasswordHash(a));
}

TEST(PasswordHash, roundTripAcceptsOnlyTheSamePassword) {
    // The accented letters make the match depend on the typed text being encoded as it was when
    // hashed. The other cases differ by case, a trailing space, emptiness or missing accents, and
    // only the exact string matches.
    const std::string stored = HashPassword(QString::fromUtf8("Pàss wörd"), kFew);
    struct Case {
        const char* typed;
        bool matches;
    };
    for (const Case& c : {Case{"Pàss wörd", true}, Case{"pàss wörd", false}, Case{"Pàss wörd ", false}, Case{"", false},
                          Case{"Pass word", false}}) {
        EXPECT_EQ(PasswordMatches(QString::fromUtf8(c.typed), stored), c.matches) << c.typed;
    }
}

// Without an explicit count, kPasswordIterations goes into the second field. If the split gave
// fewer fields, value(1) yields an empty array and toInt gives 0, so the check fails instead of
// crashing.
TEST(PasswordHash, theProgramsOwnCountIsUsedByDefault) {
    const std::string stored = HashPassword(QStringLiteral("x"));
    EXPECT_EQ(QByteArray::fromStdString(stored).split('$').value(1).toInt(), kPasswordIterations);
    EXPECT_TRUE(PasswordMatches(QStringLiteral("x"), stored));
}

// A stored string not in the hash format is treated as clear text and compared exactly, so an
// empty stored value matches only an empty typed password.
TEST(PasswordHash, olderClearTextIsComparedExactly) {
    struct Case {
        const char* stored;
        const char* typed;
        bool matches;
    };
    for (const Case& c : {Case{"abc", "abc", true}, Case{"abc", "ABC", false}, Case{"", "", true}, Case{"", "x", false},
                          Case{"abc", "abc ", false}}) {
        EXPECT_FALSE(IsPasswordHash(c.stored));
        EXPECT_EQ(PasswordMatches(QString::fromUtf8(c.typed), c.stored), c.matches)
            << "stored '" << c.stored << "' typed '" << c.typed << "'";
    }
}

// Each bad string keeps the scheme prefix but breaks one part: too few fields, a zero, huge or
// non-numeric count, or a salt that is not base64. None may match, not even with the stored text
// typed as the password, so a failed parse must not lead to a clear-text comparison.
TEST(PasswordHash, malformedHashOpensNothing) {
    const std::string good = HashPassword(QStringLiteral("x"), kFew);
    const QList<QByteArray> p = QByteArray::fromStdString(good).split('$');
    for (const std::string& bad :
         {std::string("pbkdf2-sha256$"), std::string("pbkdf2-sha256$1000$") + p[2].toStdString(),
          "pbkdf2-sha256$0$" + p[2].toStdString() + "$" + p[3].toStdString(),
          "pbkdf2-sha256$999999999$" + p[2].toStdString() + "$" + p[3].toStdString(),
          "pbkdf2-sha256$abc$" + p[2].toStdString() + "$" + p[3].toStdString(),
          "pbkdf2-sha256$1000$!!!$" + p[3].toStdString()}) {
        EXPECT_FALSE(PasswordMatches(QStringLiteral("x"), bad)) << bad;
        EXPECT_FALSE(PasswordMatches(QString::fromStdString(bad), bad)) << "the hash text itself is no password";
    }
}

// PasswordToStore takes the typed password and the stored value. An empty typed password keeps a
// hash or an empty value and turns clear text into its hash; any typed password is hashed in place
// of the old value.
TEST(PasswordHash, whatIsStoredAfterSave) {
    const std::string hashed = HashPassword(QStringLiteral("vecchia"), kFew);
    // Nothing typed: a hash or an empty password stays as it is.
    EXPECT_EQ(PasswordToStore(QString(), hashed), hashed);
    EXPECT_EQ(PasswordToStore(QString(), ""), "");
    // Nothing typed over an older clear text: its hash, accepting the same password.
    const std::string migrated = PasswordToStore(QString(), "vecchia");
    EXPECT_TRUE(IsPasswordHash(migrated));
    EXPECT_TRUE(PasswordMatches(QStringLiteral("vecchia"), migrated));
    // A new password replaces whatever was stored.
    const std::string replaced = PasswordToStore(QStringLiteral("nuova"), hashed);
    EXPECT_TRUE(PasswordMatches(QStringLiteral("nuova"), replaced));
    EXPECT_FALSE(PasswordMatches(QStringLiteral("vecchia"), replaced));
}
