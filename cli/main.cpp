// tvane: the arguments in UTF-8 and the standard streams through the console service, then the
// tool itself.
#include "platform/cmdline.h"
#include "platform/consolestreams.h"
#include "tvane.h"

int main(int argc, char** argv) {
    plat::CCommandLine args(argc, argv);
    plat::CConsoleStreams streams;
    return tvcli::TvaneMain(args.Argc(), args.Argv());
}
