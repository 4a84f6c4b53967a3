#include "cliser_frames.h"

BYTE_VEC Frame(unsigned char nSeq, unsigned char nType, const BYTE_VEC& data, bool bBadSum) {
    BYTE_VEC body = {nSeq, nType, static_cast<unsigned char>(data.size() >> 8),
                     static_cast<unsigned char>(data.size() & 0xFF)};
    body.insert(body.end(), data.begin(), data.end());
    unsigned char nSum = 0;
    for (unsigned char b : body) {
        nSum = static_cast<unsigned char>(nSum + b);
    }
    body.push_back(static_cast<unsigned char>(nSum + (bBadSum ? 1 : 0)));
    BYTE_VEC out = {0x10, 0x02};
    for (unsigned char b : body) {
        out.push_back(b);
        if (b == 0x10) {
            out.push_back(0x10);
        }
    }
    out.push_back(0x10);
    out.push_back(0x03);
    return out;
}

BYTE_VEC Cat(std::initializer_list<BYTE_VEC> parts) {
    BYTE_VEC out;
    for (const BYTE_VEC& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
