// What the settings file's units reach outside themselves, for the
// standalone libFuzzer build: the model's text copy, which the save-file
// helpers beside the file reader use (the reader itself never does).
#include <cstddef>
#include <cstring>

void safe_copy(char* dst, size_t cap, const char* src)
{
    if (!dst || cap == 0)
        return;
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = 0;
}
