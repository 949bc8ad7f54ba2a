/*
 * Defines the exception that names the failed replacement step, and makes random name parts for
 * temporary files.
 */
#include "manager/ReplaceFile.h"

#include <random>

namespace varlisk {

EReplaceStep::EReplaceStep(TStep step, int error)
    : std::runtime_error("file replacement failed"), fStep(step), fError(error) {}

std::string UnpredictableName(size_t length) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // sizeof counts the closing NUL, so the top index, 61, is the last of the 62 letters and
    // digits.
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += kChars[pick(random)];
    return s;
}

} // namespace varlisk
