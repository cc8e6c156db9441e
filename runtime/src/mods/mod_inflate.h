#pragma once
// The package reader's DEFLATE decoder is the shared mod core's: one
// decoder for both archive readers.
#include "ostrel_mod/omod_inflate.h"

namespace TarnwheelV4 {

using ostrel::mods::build_huffman;
using ostrel::mods::decode_symbol;
using ostrel::mods::DeflateBits;
using ostrel::mods::DeflateHuffman;
using ostrel::mods::inflate_deflate;
using ostrel::mods::le16;
using ostrel::mods::le32;

}  // namespace TarnwheelV4
