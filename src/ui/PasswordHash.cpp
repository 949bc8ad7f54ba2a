#include "ui/PasswordHash.h"

#include "system/Cp1252.h"

#include <QByteArray>
#include <QList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace varlisk {

namespace {
constexpr const char* kScheme = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// A hand-edited count this large would freeze the window for minutes.
constexpr int kMaxIterations = 10000000;

QByteArray DeriveKey(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    QByteArray key(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), length, reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw std::runtime_error("Impossibile calcolare l'impronta della password");
    return key;
}

QByteArray PasswordBytes(const QString& password) {
    return password.toUtf8();
}
} // namespace

std::string HashPassword(const QString& password, int iterations) {
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        throw std::runtime_error("Impossibile generare il sale della password");
    const QByteArray key = DeriveKey(PasswordBytes(password), salt, iterations, kKeyBytes);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + salt.toBase64().toStdString() + "$" +
           key.toBase64().toStdString();
}

bool IsPasswordHash(const std::string& stored) {
    return stored.rfind(std::string(kScheme) + "$", 0) == 0;
}

bool PasswordMatches(const QString& typed, const std::string& stored) {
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
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.isEmpty() || key.decoded.size() > 64)
        return false;
    const QByteArray derived =
        DeriveKey(PasswordBytes(typed), salt.decoded, iterations, static_cast<int>(key.decoded.size()));
    return CRYPTO_memcmp(derived.constData(), key.decoded.constData(), static_cast<size_t>(derived.size())) == 0;
}

std::string PasswordToStore(const QString& typed, const std::string& stored) {
    if (!typed.isEmpty())
        return HashPassword(typed);
    if (stored.empty() || IsPasswordHash(stored))
        return stored;
    return HashPassword(FromCp1252(stored));
}

} // namespace varlisk
