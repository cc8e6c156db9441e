#pragma once
// What the fuzz targets that read a file share: one fresh folder per
// process and an input written there whole.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A folder /tmp/<name>_XXXXXX, made at the first call.
inline const std::filesystem::path& fuzz_folder(const char* name)
{
    static const std::filesystem::path dir = [name] {
        std::string t = std::string("/tmp/") + name + "_XXXXXX";
        if (!mkdtemp(t.data()))
            std::abort();
        return std::filesystem::path(t);
    }();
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
