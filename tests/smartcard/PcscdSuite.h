#pragma once

// A test suite that shares one private pcscd (see PcscdEnv.h) among its tests.
// Every test starts with pcscd running and ends with both readers empty.

#include "PcscdEnv.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

namespace varlisk::test {

class TPcscdSuite : public ::testing::Test {
protected:
    // A suite without readers hides SetUpTestSuite with one calling
    // StartPcscdEnv(true).
    static void SetUpTestSuite() { StartPcscdEnv(false); }
    static void TearDownTestSuite() { sEnv.reset(); }
    void SetUp() override { ASSERT_TRUE(sEnv) << sStartError; }
    void TearDown() override {
        if (sEnv && !sNoReaders) {
            sEnv->Remove(0);
            sEnv->Remove(1);
        }
    }

    static void StartPcscdEnv(bool noReaders) {
        sNoReaders = noReaders;
        sStartError.clear();
        try {
            sEnv = std::make_unique<TPcscdEnv>(noReaders);
        } catch (const std::exception& e) {
            sStartError = e.what();
        }
    }

    static inline std::unique_ptr<TPcscdEnv> sEnv;
    static inline std::string sStartError;
    static inline bool sNoReaders = false;
};

} // namespace varlisk::test
