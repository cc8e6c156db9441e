#pragma once
// Crash-safe file writes: a crash or power loss leaves either the old file
// or the complete new one, never a torn mix.
//
// Replace and create modes stream into a uniquely named temporary file
// beside the target, make it durable, and rename it over the target in one
// step. Exclusive-create mode writes a target that must not exist yet in
// place, and never deletes what it wrote. Every begin first removes the
// temporaries of the same target that killed writers left behind (by their
// name and a process id that no longer runs).
//
// Paths are UTF-8 (the _any_name writers below excepted). A record is used by one thread, from begin until exactly
// one commit or abort (both free it).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ATOMIC_REPLACE = 0,          // rename over the target, replacing it
    ATOMIC_CREATE = 1,           // rename, refusing to replace an existing target
    NATIVE_EXCLUSIVE_CREATE = 2  // create the target itself, no temporary file
};

typedef struct OstrelAtomicFile {
    FILE* stream;       // open output stream; null once closed
    char* target;       // absolute target path
    char* temporary;    // path being written (the target in exclusive-create mode)
    uint64_t limit;     // most bytes this write may contain
    uint64_t written;   // bytes written so far
    int failed;         // a write or flush failed; later writes and the commit fail
    int owns_temporary; // the temporary was created here and goes if the write is abandoned
    int mode;           // ATOMIC_REPLACE, ATOMIC_CREATE or NATIVE_EXCLUSIVE_CREATE
    // No wide-path copies: Linux paths are used as the UTF-8 bytes they are.
} OstrelAtomicFile;

// Null on failure: null, empty or non-UTF-8 path, path ending in '/',
// folder missing or not writable.
OstrelAtomicFile* ostrel_atomic_file_begin(const char* path, uint64_t max_bytes);
OstrelAtomicFile* ostrel_atomic_file_begin_create(const char* path, uint64_t max_bytes);

// 1 on success. A failure (limit passed, null data with a non-zero count,
// short write) marks the record failed; a failed record refuses every write.
int ostrel_atomic_file_write(OstrelAtomicFile* file, const void* data, size_t bytes);

// Pushes the stream's buffer to the file; 1 on success.
int ostrel_atomic_file_flush(OstrelAtomicFile* file);

// Makes the data durable and publishes it; frees the record in every case.
// 1 only when the target now durably holds the new content; on 0 a replace
// or create has removed its temporary file.
int ostrel_atomic_file_commit(OstrelAtomicFile* file);

// Abandons the write and frees the record; null is ignored.
void ostrel_atomic_file_abort(OstrelAtomicFile* file);

// Whole-buffer writes; null data is allowed only with bytes 0. 1 on success.
int ostrel_atomic_file_store(const char* path, const void* data, size_t bytes);
int ostrel_atomic_file_create(const char* path, const void* data, size_t bytes);
int ostrel_file_create_exclusive(const char* path, const void* data, size_t bytes);

// The same replace and create for a path taken as the bytes the system
// accepts, UTF-8 or not (a user's own folder may have any name).
int ostrel_atomic_file_store_any_name(const char* path, const void* data, size_t bytes);
// A replace streamed in steps, for a caller that tells a failed write from
// a failed publish.
OstrelAtomicFile* ostrel_atomic_file_begin_any_name(const char* path, uint64_t max_bytes);
int ostrel_atomic_file_create_any_name(const char* path, const void* data, size_t bytes);

// The errno of the step at which this thread's last failed write failed
// (EILSEQ for a refused name); meaningful only right after a failure.
int ostrel_atomic_file_last_error(void);

#ifdef __cplusplus
}
#endif
