/*
 * Creates the Qt application object before the test runner starts.
 */
#include "tests/support/KoreanTestMain.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    return brevold::test::runKoreanTests(argc, argv);
}
