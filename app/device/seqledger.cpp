// The serial ports' sequence numbers: one reservation in the settings per block of numbers,
// however many links use the block (seqledger.h).
#include "device/seqledger.h"

#include <map>
#include <mutex>
#include <random>
#include <string>

#include "platform/registry.h"
#include "platform/thread.h"
#include "ydstack/rs232.h"

namespace {

constexpr const char* SEQ_KEY = "Brenvault\\YDStack";
constexpr const char* SEQ_VALUE = "nNextSeq";
constexpr const char* SEQ_OWNER_VALUE = "nSeqOwner";
// Numbers a block holds; a block with fewer than SEQ_MARGIN left is replaced before a request,
// so that no request (with its repetitions) runs past it.
constexpr int SEQ_BLOCK = 128;
constexpr int SEQ_MARGIN = 32;

struct PORT_SEQ {
    int nNext = 0;    // the next number a link on the port uses
    int nRecord = 0;  // the record as this process last wrote it: the end of its block
};

std::mutex g_mutex;
std::map<std::uint32_t, PORT_SEQ> g_ports;
int g_nPid = 0;    // the process the ledger belongs to
int g_nStamp = 0;  // its mark in the records it writes; never 0, which no record's owner is

// The ledger of this process, g_mutex held: a child made by fork starts one of its own at its
// first link, since it must not go on in blocks its parent goes on in as well. (Only an open asks:
// the requests of a link are that link's process's.)
std::map<std::uint32_t, PORT_SEQ>& Ports() {
    const int nPid = static_cast<int>(plat::CurrentProcessId());
    if (nPid != g_nPid) {
        g_ports.clear();
        g_nPid = nPid;
        std::random_device rd;
        g_nStamp =
            static_cast<int>((rd() ^ (static_cast<unsigned>(nPid) * 2654435761u)) & 0x7FFFFFFFu);
        if (g_nStamp == 0) {
            g_nStamp = 1;
        }
    }
    return g_ports;
}

int RandomStart() {
    std::random_device rd;
    return static_cast<int>(rd() & 0xFF);
}

struct RECORD {
    explicit RECORD(std::uint32_t nPort) : strSubKey("RS232\\COM" + std::to_string(nPort + 1)) {
        next.Init(SEQ_KEY, strSubKey.c_str(), SEQ_VALUE);
        owner.Init(SEQ_KEY, strSubKey.c_str(), SEQ_OWNER_VALUE);
    }
    std::string strSubKey;
    CYDStackRegInt next;
    CYDStackRegInt owner;
};

int Left(const PORT_SEQ& seq) {
    return (seq.nRecord - seq.nNext) & 0xFF;
}

// Reserves the block that starts at seq.nNext, in one write; the caller holds the transaction.
void Reserve(RECORD& rec, PORT_SEQ& seq) {
    seq.nRecord = (seq.nNext + SEQ_BLOCK) & 0xFF;
    rec.next.Set(seq.nRecord);
    rec.owner.Set(g_nStamp);
}

}  // namespace

unsigned char CSeqLedger::Open(std::uint32_t nPort) {
    RECORD rec(nPort);
    plat::CSettingsTransaction transaction;
    const int nRecorded = rec.next.Get(-1);
    const int nOwner = rec.owner.Get(0);
    std::lock_guard<std::mutex> lock(g_mutex);
    std::map<std::uint32_t, PORT_SEQ>& ports = Ports();
    auto it = ports.find(nPort);
    if (it != ports.end() && nRecorded == it->second.nRecord && nOwner == g_nStamp) {
        if (Left(it->second) < SEQ_MARGIN) {
            Reserve(rec, it->second);
        }
        return static_cast<unsigned char>(it->second.nNext - 1);
    }
    PORT_SEQ& seq = ports[nPort];
    // Nothing usable recorded for the port: any start is as good as another, but not always the
    // same.
    seq.nNext = nRecorded >= 0 && nRecorded <= 255 ? nRecorded : RandomStart();
    Reserve(rec, seq);
    return static_cast<unsigned char>(seq.nNext - 1);
}

void CSeqLedger::Check(std::uint32_t nPort, unsigned char nLast) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        PORT_SEQ& seq = g_ports[nPort];
        seq.nNext = (nLast + 1) & 0xFF;
        const int nLeft = Left(seq);
        if (nLeft >= SEQ_MARGIN && nLeft <= SEQ_BLOCK) {
            return;
        }
    }
    RECORD rec(nPort);
    plat::CSettingsTransaction transaction;
    std::lock_guard<std::mutex> lock(g_mutex);
    Reserve(rec, g_ports[nPort]);
}

void CSeqLedger::Close(std::uint32_t nPort, unsigned char nLast) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ports[nPort].nNext = (nLast + 1) & 0xFF;
}
