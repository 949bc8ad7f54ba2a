/*
 * Hashes the editing password with PBKDF2-HMAC-SHA256 into a "scheme$iterations$salt$key" text and
 * checks typed passwords against it. The derivation and random salt come from OpenSSL, or from Qt
 * on Windows. PasswordMatches reads the count, salt and key back out of the stored text and
 * derives a key of the same length. PasswordToStore decides whether a save writes a new hash,
 * keeps the stored one or hashes an older clear text.
 */
#include "ui/PasswordHash.h"

#include "system/Cp1252.h"

#include <QByteArray>
#include <QList>
#include <stdexcept>
#ifdef _WIN32
// The Windows build has no OpenSSL: Qt's own PBKDF2 and the system's random source.
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace varlisk {

namespace {
constexpr const char* kScheme = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// A hand-edited count this large would freeze the window for minutes.
constexpr int kMaxIterations = 10000000;

#ifdef _WIN32
QByteArray DeriveKey(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations,
                                                        static_cast<quint64>(length));
    // A key shorter than asked for is treated as a failed derivation rather than stored.
    if (key.size() != length)
        throw std::runtime_error("Impossibile calcolare l'impronta della password");
    return key;
}

bool RandomBytes(QByteArray& out) {
    // Each 32-bit draw supplies one byte, its lowest eight bits.
    for (auto& c : out)
        c = static_cast<char>(QRandomGenerator::system()->generate() & 0xFF);
    return true;
}

bool SameBytes(const char* a, const char* b, size_t n) {
    unsigned char diff = 0;
    // Every byte is visited and the differences ORed together, so the loop does not stop at the
    // first mismatch.
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
#else
bool RandomBytes(QByteArray& out) {
    // RAND_bytes returns 1 only when it filled the buffer.
    return RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size())) == 1;
}

bool SameBytes(const char* a, const char* b, size_t n) {
    return CRYPTO_memcmp(a, b, n) == 0;
}

QByteArray DeriveKey(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    QByteArray key(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), length, reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw std::runtime_error("Impossibile calcolare l'impronta della password");
    return key;
}
#endif

QByteArray PasswordBytes(const QString& password) {
    return password.toUtf8();
}
} // namespace

std::string HashPassword(const QString& password, int iterations) {
    QByteArray salt(kSaltBytes, '\0');
    if (!RandomBytes(salt))
        throw std::runtime_error("Impossibile generare il sale della password");
    const QByteArray key = DeriveKey(PasswordBytes(password), salt, iterations, kKeyBytes);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + salt.toBase64().toStdString() + "$" +
           key.toBase64().toStdString();
}

bool IsPasswordHash(const std::string& stored) {
    // rfind from position 0 can only match at the start, so this is a prefix test.
    return stored.rfind(std::string(kScheme) + "$", 0) == 0;
}

bool PasswordMatches(const QString& typed, const std::string& stored) {
    // An older clear text is compared as CP1252 bytes, exactly, with no hashing.
    if (!IsPasswordHash(stored))
        return ToCp1252(typed) == stored;
    const QList<QByteArray> parts = QByteArray::fromStdString(stored).split('$');
    if (parts.size() != 4)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
    // The derived key gets the stored key's length, so a stored key of up to 64 bytes is accepted;
    // with the 32 bytes HashPassword writes, the comparison covers 32.
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.isEmpty() || key.decoded.size() > 64)
        return false;
    const QByteArray derived =
        DeriveKey(PasswordBytes(typed), salt.decoded, iterations, static_cast<int>(key.decoded.size()));
    // derived has exactly key.decoded.size() bytes, so both buffers are read for the same length.
    return SameBytes(derived.constData(), key.decoded.constData(), static_cast<size_t>(derived.size()));
}

std::string PasswordToStore(const QString& typed, const std::string& stored) {
    if (!typed.isEmpty())
        return HashPassword(typed);
    // An empty stored password stays empty, and a stored hash is kept as is.
    if (stored.empty() || IsPasswordHash(stored))
        return stored;
    return HashPassword(FromCp1252(stored));
}

} // namespace varlisk
