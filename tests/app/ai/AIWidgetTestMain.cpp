/*
 * Runs the tests under one QApplication, which widgets need before construction.
 */
#include "tests/support/KoreanTestMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return brevold::test::runKoreanTests(argc, argv);
}
