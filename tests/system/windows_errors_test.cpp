#include "system/SystemErrors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace varlisk {
namespace {

// A Windows failure reads as the POSIX one with the same cause, so the log
// and the messages say the same thing on both systems.
struct TSameCause {
    unsigned long windowsCode;
    int posixError;
};

class WindowsErrorText_Matches : public ::testing::TestWithParam<TSameCause> {};

TEST_P(WindowsErrorText_Matches, thePosixTextOfTheSameCause) {
    EXPECT_EQ(WindowsErrorText(GetParam().windowsCode), SystemErrorText(GetParam().posixError));
}

INSTANTIATE_TEST_SUITE_P(CommonCodes, WindowsErrorText_Matches,
                         ::testing::Values(TSameCause{2, ENOENT}, TSameCause{3, ENOENT}, TSameCause{4, EMFILE},
                                           TSameCause{5, EACCES}, TSameCause{19, EROFS}, TSameCause{112, ENOSPC},
                                           TSameCause{206, ENAMETOOLONG}, TSameCause{267, ENOTDIR},
                                           TSameCause{10048, EADDRINUSE}, TSameCause{10049, EADDRNOTAVAIL},
                                           TSameCause{10054, ECONNRESET}, TSameCause{10060, ETIMEDOUT},
                                           TSameCause{10061, ECONNREFUSED}, TSameCause{10065, EHOSTUNREACH}));

TEST(WindowsErrorText, anUnknownCodeIsShownByItsNumber) {
    EXPECT_EQ(WindowsErrorText(4321), "errore di sistema 4321");
}

TEST(WindowsErrorText, aSharingViolationSaysAnotherProgramHoldsTheFile) {
    EXPECT_EQ(WindowsErrorText(32), "file in uso da un altro programma");
}

} // namespace
} // namespace varlisk
