/*
 * Creates the Qt application before the tests, which use its event loop.
 */
#include "tests/support/KoreanTestMain.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return brevold::test::runKoreanTests(argc, argv);
}
