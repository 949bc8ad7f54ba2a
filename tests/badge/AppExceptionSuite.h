#pragma once

// A suite whose tests see the exceptions that reach the application's
// handler (a message handler that threw) instead of the log.

#include "BadgeTestSupport.h"
#include "system/ApplicationException.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

namespace varlisk::test {

class TAppExceptionSuite : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        SetApplicationExceptionHandler([this](const std::exception& e) { caught.push_back(e.what()); });
    }
    void TearDown() override { SetApplicationExceptionHandler(nullptr); }
    std::vector<std::string> caught;
};

} // namespace varlisk::test
