#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <cstdlib>

// Every test executable gets a QApplication on the offscreen platform, so the
// real widgets can be created without a display.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The dialogs take the desktop's font; the tests fix one face and size so
    // that pixel positions are known (the layout test goes over the others).
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
    return RUN_ALL_TESTS();
}
