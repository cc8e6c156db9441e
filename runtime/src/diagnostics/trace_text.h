#pragma once
// Text built into a caller's buffer by the trace dumps: len counts every
// character the whole text needs, the buffer keeps what fits and stays
// terminated, so a counting pass with a null buffer sizes the real one.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct TraceText {
    char* out;
    size_t cap;
    size_t len;
};

inline TraceText trace_text_begin(char* out, size_t cap)
{
    if (out && cap)
        out[0] = '\0';
    return TraceText{out, out ? cap : 0, 0};
}

__attribute__((format(printf, 2, 3))) inline void trace_text_printf(TraceText* t, const char* fmt, ...)
{
    char* at = t->len < t->cap ? t->out + t->len : nullptr;
    const size_t room = t->len < t->cap ? t->cap - t->len : 0;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(at, room, fmt, ap);
    va_end(ap);
    if (n > 0)
        t->len += (size_t)n;
}
