/*
 * Entry point that hands its arguments to BrevoldApp::main and returns its status.
 */
#include "app/main/BrevoldApp.h"

int main(int argc, char** argv) {
    return brevold::BrevoldApp::main(argc, argv);
}
