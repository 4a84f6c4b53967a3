// CliSer frames written out independently of the library, for scripting a line by hand.
#pragma once

#include <initializer_list>

#include "memory_phl.h"

// A stuffed frame (DLE STX, fields with DLE doubled, DLE ETX) with the checksum of its fields;
// bBadSum adds 1 to the checksum.
BYTE_VEC Frame(unsigned char nSeq, unsigned char nType, const BYTE_VEC& data, bool bBadSum = false);

// The parts one after another.
BYTE_VEC Cat(std::initializer_list<BYTE_VEC> parts);
