#pragma once
// Counts and amounts from a bench's command line. Only the whole text of a
// number in its range is taken: atoi reads "12abc" as 12, and a count of 0
// divides the rates by zero. Anything else prints why and the usage, and
// the bench exits with 2.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void bench_arg_refuse(const char* what, const char* text, const char* range, const char* usage)
{
    std::fprintf(stderr, "%s wants %s, got '%s'\n%s\n", what, range, text, usage);
    std::exit(2);
}

// text as a decimal whole number in lo..hi.
inline int64_t bench_arg_whole(const char* text, const char* what, int64_t lo, int64_t hi, const char* usage)
{
    const char* digits = text && text[0] == '-' ? text + 1 : text;
    bool ok = digits && std::isdigit((unsigned char)digits[0]);
    long long v = 0;
    if (ok) {
        char* end = nullptr;
        errno = 0;
        v = std::strtoll(text, &end, 10);
        ok = errno == 0 && *end == 0 && v >= lo && v <= hi;
    }
    if (!ok) {
        char range[96];
        std::snprintf(range, sizeof range, "a whole number from %lld to %lld", (long long)lo, (long long)hi);
        bench_arg_refuse(what, text ? text : "", range, usage);
    }
    return v;
}

// text as a finite decimal number in lo..hi ("2", "0.5", "1e3").
inline double bench_arg_real(const char* text, const char* what, double lo, double hi, const char* usage)
{
    bool ok = text && (std::isdigit((unsigned char)text[0]) || text[0] == '.');
    double v = 0;
    if (ok) {
        char* end = nullptr;
        errno = 0;
        v = std::strtod(text, &end);
        ok = errno == 0 && *end == 0 && std::isfinite(v) && v >= lo && v <= hi;
    }
    if (!ok) {
        char range[96];
        std::snprintf(range, sizeof range, "a number from %g to %g", lo, hi);
        bench_arg_refuse(what, text ? text : "", range, usage);
    }
    return v;
}

// argv[i] when the command line has it, else fallback.
inline int64_t bench_arg_count(int argc, char** argv, int i, const char* what, int64_t fallback, int64_t lo,
                               int64_t hi, const char* usage)
{
    return argc > i ? bench_arg_whole(argv[i], what, lo, hi, usage) : fallback;
}

inline double bench_arg_amount(int argc, char** argv, int i, const char* what, double fallback, double lo, double hi,
                               const char* usage)
{
    return argc > i ? bench_arg_real(argv[i], what, lo, hi, usage) : fallback;
}
