// The settings pass of start-up alone, from the folder this program was
// copied to: prints the disc it settled on.
#include <cstdio>

#include "psx_path_utf8.h"
#include "startup/command_line.h"
#include "startup/settings_startup.h"
#include "startup/start_values.h"

int main(int, char** argv)
{
    StartCommandLine cl;
    StartValues v;
    const int rc = settings_startup(argv[0], cl, v);
    std::printf("rc %d disc %s\n", rc, psx_path::utf8(v.resolved_disc).c_str());
    std::fflush(stdout);
    return 0;
}
