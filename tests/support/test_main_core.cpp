#include <QCoreApplication>
#include <gtest/gtest.h>

// Unit and integration tests need an event loop but no display.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
