#pragma once
// The GPU call recorder: every call the GPU core makes into the software
// renderer, written to a "PSXGRR1" file between two snapshots of the
// renderer's state. The file name is confined to the folder
// GR_RECORD_FOLDER of the working directory (see host_new_file.h).
#include <cstdint>

#define GR_RECORD_FOLDER "gpu_recordings"

// Operation codes 0 (the end record) to 33.
constexpr int GR_RECORD_CODES = 34;

extern "C" {
// 1 when a recording into the new file GR_RECORD_FOLDER/path started; 0
// when one is open, the renderer is not software, the name is refused or
// the file or its start state cannot be written (the file made is gone).
int gr_record_start(const char* path);
// Ends the recording: 1 only when every byte, the end record and the final
// state among them, reached the file; 0 also when none is open.
int gr_record_stop(void);
int gr_record_active(void);
// Records written with `code` since the last start; 0 outside 0..33.
uint64_t gr_record_count(int code);
// Why the last start was refused, one line (empty after a start).
const char* gr_record_refusal(void);
}
