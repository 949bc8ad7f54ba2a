/*
 * Checks that DefaultDataPath, under a test data home, is that home's data/Orvel folder, already
 * created and ending in '/'.
 */
#include "system/OSInterface.h"

#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace varlisk;

TEST(DataPath, isOrvelBelowXdgDataHomeCreatedAndEndingWithSeparator) {
    test::ScopedDataHome home;
    const std::string path = DefaultDataPath();
    EXPECT_EQ(path, home.Root() + "/data/Orvel/");
    EXPECT_TRUE(QDir(QString::fromStdString(path)).exists());
}
