// A plug-in linked into a test build of the program: at activation it
// replaces the disc's DATA.BIN by its feature's "data" resource, so the
// guest's own file lookup meets the new sectors.
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "mods/mod_disc_files.h"
#include "mods/mod_host_services.h"
#include "mods/mod_plugins.h"

namespace {

void replace_data()
{
    char path[4096];
    if (!psx_mod_current_resource_path("data", path, sizeof path)) {
        std::fprintf(stderr, "file_replace_plugin: no data resource\n");
        return;
    }
    struct stat st;
    std::FILE* f = std::fopen(path, "rb");
    if (!f || ::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
        std::fprintf(stderr, "file_replace_plugin: %s is not a regular file of at most 1 MiB\n", path);
        if (f)
            std::fclose(f);
        return;
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    uint32_t lba = 0;
    const int ok = got == bytes.size() &&
                   psx_mod_replace_disc_file("DATA.BIN", bytes.data(), uint32_t(bytes.size()), &lba);
    std::printf("file_replace_plugin: DATA.BIN %s at LBA %u\n", ok ? "replaced" : "not replaced", unsigned(lba));
    std::fflush(stdout);
}

const bool s_registered = psx_mod_register_activation_plugin("test.replace-data", replace_data) == 1;

}  // namespace
