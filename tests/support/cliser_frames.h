// CliSer frames written and read independently of the library, for scripting a line by hand.
#pragma once

#include <initializer_list>

#include "memory_phl.h"

// A stuffed frame (DLE STX, fields with DLE doubled, DLE ETX) with the checksum of its fields;
// bBadSum adds 1 to the checksum.
BYTE_VEC Frame(unsigned char nSeq, unsigned char nType, const BYTE_VEC& data, bool bBadSum = false);

// The parts one after another.
BYTE_VEC Cat(std::initializer_list<BYTE_VEC> parts);

namespace tvtest {

constexpr unsigned char DLE = 0x10;
constexpr unsigned char STX = 0x02;
constexpr unsigned char ETX = 0x03;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char NAK = 0x15;

// One request as the device received it.
struct REQUEST {
    unsigned char nSeq = 0;
    unsigned char nCmd = 0;
    BYTE_VEC data;        // the bytes after the command byte
    bool bValid = false;  // length field and checksum agreed
};

// Collects request frames from a byte stream.
class CFrameParser {
public:
    // Feeds one byte; true when it completed a frame, which is then in *pReq.
    bool Feed(unsigned char c, REQUEST* pReq);

private:
    bool Finish(REQUEST* pReq);

    bool m_bDle = false;
    bool m_bIn = false;
    BYTE_VEC m_body;
};

}  // namespace tvtest
