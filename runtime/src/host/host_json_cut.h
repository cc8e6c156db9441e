#pragma once
// A JSON object a writer cut at its buffer's end, made whole again: kept up
// to its last complete top-level member and closed with "truncated":true,
// so a reader sees both valid JSON and that something is missing.
#include <cstddef>

extern "C" {

// buf holds len bytes of an object's text written into cap bytes (none at
// all when the first bytes did not fit). When the text is a whole object it
// is left as it is; else it is cut back and closed as above. Returns the new length (0, empty text, when cap cannot
// hold even {"truncated":true}); buf always ends with a NUL when cap > 0.
size_t host_json_close_cut(char* buf, size_t cap, size_t len);

// The same for an object's members without its braces (a reply splices
// them in): buf holds len bytes a writer cut at cap, its last member whole
// only when last_whole. Kept up to a whole member and ended with
// "truncated":true; returns the new length (0, empty text, when cap cannot
// hold even that member).
size_t host_json_close_cut_members(char* buf, size_t cap, size_t len, int last_whole);
}
