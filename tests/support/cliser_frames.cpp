/*
 * Builds and reads DLE-stuffed frames. Frame puts a header before the data, appends a sum modulo
 * 256 and doubles each 0x10 between the start and end marks. CFrameParser reverses this one byte
 * at a time, keeping its state between Feed calls, and Finish checks length and sum once the end
 * mark arrives.
 */
#include "cliser_frames.h"

#include <cstddef>

BYTE_VEC Frame(unsigned char nSeq, unsigned char nType, const BYTE_VEC& data, bool bBadSum) {
    // The length goes high byte first: 300 data bytes give 0x01, 0x2C.
    BYTE_VEC body = {nSeq, nType, static_cast<unsigned char>(data.size() >> 8),
                     static_cast<unsigned char>(data.size() & 0xFF)};
    body.insert(body.end(), data.begin(), data.end());
    unsigned char nSum = 0;
    for (unsigned char b : body) {
        nSum = static_cast<unsigned char>(nSum + b);
    }
    body.push_back(static_cast<unsigned char>(nSum + (bBadSum ? 1 : 0)));
    BYTE_VEC out = {0x10, 0x02};
    // The checksum is already in body, so a sum of 0x10 is doubled like any field.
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

namespace tvtest {

bool CFrameParser::Feed(unsigned char c, REQUEST* pReq) {
    if (m_bDle) {
        m_bDle = false;
        if (c == DLE) {
            if (m_bIn) {
                m_body.push_back(DLE);
            }
        } else if (c == STX) {
            m_bIn = true;
            m_body.clear();
        } else if (c == ETX && m_bIn) {
            m_bIn = false;
            return Finish(pReq);
        } else {
            // DLE before any other byte abandons the frame; input is then ignored until the next
            // DLE STX.
            m_bIn = false;
        }
        return false;
    }
    if (c == DLE) {
        m_bDle = true;
    } else if (m_bIn) {
        m_body.push_back(c);
    }
    return false;
}

bool CFrameParser::Finish(REQUEST* pReq) {
    *pReq = REQUEST{};
    // Sequence, command, two length bytes and checksum make five. A shorter frame still counts as
    // completed, with bValid left false.
    if (m_body.size() < 5) {
        return true;
    }
    pReq->nSeq = m_body[0];
    pReq->nCmd = m_body[1];
    const std::size_t nLen = (std::size_t(m_body[2]) << 8) | m_body[3];
    pReq->data.assign(m_body.begin() + 4, m_body.end() - 1);
    unsigned char nSum = 0;
    for (std::size_t i = 0; i + 1 < m_body.size(); ++i) {
        nSum = static_cast<unsigned char>(nSum + m_body[i]);
    }
    pReq->bValid = (nLen == pReq->data.size() && nSum == m_body.back());
    return true;
}

}  // namespace tvtest
