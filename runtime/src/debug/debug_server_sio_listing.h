#pragma once
// The byte-trace and interrupt-trace listings of the serial port: the
// text of one entry written by hand (no printf), and a listing that holds
// a copy of the entries it shows and turns into reply text on the I/O
// thread, so the main thread pays only for the copy.
#include <cstddef>
#include <cstdint>

#include "controllers/sio_diag.h"

// Room one entry's text needs, its newline included.
constexpr size_t SIO_LISTING_LINE_MAX = 384;

// The entry's text without a newline, into out (SIO_LISTING_LINE_MAX
// bytes); returns its length. Byte for byte the reply format of the
// sio_trace and sio_irq_dump entries.
size_t sio_listing_trace_entry(char* out, const SioTraceEntry& e);
size_t sio_listing_irq_entry(char* out, const SioIrqEntry& e);
const char* sio_listing_irq_src_str(uint8_t source);

struct SioListing;

// Room for up to cap entries of one kind; null when memory runs out.
SioListing* sio_listing_create_trace(uint32_t cap);
SioListing* sio_listing_create_irq(uint32_t cap);
// Appends n entries (of the listing's kind; beyond its room they are
// dropped).
void sio_listing_add_trace(SioListing* l, const SioTraceEntry* e, uint32_t n);
void sio_listing_add_irq(SioListing* l, const SioIrqEntry* e, uint32_t n);
uint32_t sio_listing_count(const SioListing* l);
// The reply: the head piece, the entries with a comma piece before all but
// the first, the tail piece, each as one line. Texts longer than 255
// bytes are cut.
void sio_listing_set_head(SioListing* l, const char* head);
void sio_listing_set_tail(SioListing* l, const char* tail);
// Hands the listing to the running command's reply (it is gone after).
void sio_listing_send(SioListing* l);
void sio_listing_destroy(SioListing* l);
