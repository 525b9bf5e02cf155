#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// Every test executable gets a QApplication on the offscreen platform, so the
// real widgets can be created without a display.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
