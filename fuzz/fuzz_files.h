#pragma once
// What the fuzz targets that read a file share: one fresh folder per
// process and an input written there whole.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// A folder <name>_XXXXXX, made at the first call: in /dev/shm where it may
// be written (a run writes its files many times a second), else in /tmp.
// It goes, with what is in it, when the process ends.
inline const std::filesystem::path& fuzz_folder(const char* name)
{
    static const std::filesystem::path dir = [name] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string t = std::string(base) + "/" + name + "_XXXXXX";
        if (!mkdtemp(t.data()))
            std::abort();
        return std::filesystem::path(t);
    }();
    static const bool removed_at_exit = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return true;
    }();
    (void)removed_at_exit;
    return dir;
}

// The bytes as the whole file at path, its folders made first.
inline void fuzz_put(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    if (!out)
        std::abort();
}
