// The sequence numbers of the serial ports, kept for the whole process. A link on a port takes
// its numbers from a block reserved in the port's record (RS232\COMn "nNextSeq", the first
// number past the block, and "nSeqOwner", the process that reserved it); the next link on the
// same port in this process goes on from where the last one stopped, without a write, as long as
// the record still shows this process's block. Another process that used the port in between
// has reserved a block of its own, so the next link here starts past it. A process that ends
// without a word leaves the record ahead of every number it used.
#pragma once

#include <cstdint>

class CSeqLedger {
public:
    // The number before the first one the link just opened on zero-based port nPort may use
    // (the data link adds one before each request).
    static unsigned char Open(std::uint32_t nPort);
    // Before a request on nPort, nLast the last number used: the next block is reserved when
    // this one is nearly used up.
    static void Check(std::uint32_t nPort, unsigned char nLast);
    // The link on nPort ends, nLast the last number it used.
    static void Close(std::uint32_t nPort, unsigned char nLast);
};
