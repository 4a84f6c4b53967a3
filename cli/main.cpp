/*
 * Passes the command line on and returns TvaneMain's result as exit code.
 */
#include "tvane.h"

int main(int argc, char** argv) {
    return tvcli::TvaneMain(argc, argv);
}
