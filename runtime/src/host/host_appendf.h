#pragma once
// printf onto the end of a string, whole however long the text (the text
// reports build line by line; a fixed buffer would cut a long line short).
#include <string>

void host_appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
