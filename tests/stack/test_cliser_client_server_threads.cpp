// The library's CliSer client and server talking to each other from two threads over an
// in-memory line: answers, lost and damaged answers repeated, and two servers in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "memory_phl.h"
#include "ydstack/cliser.h"

namespace {

constexpr int kBufSize = 64;

// One served device: its own line end, buffers, handler count and stop flag.
struct DEVICE {
    CCliSerS server;
    unsigned char aRx[kBufSize] = {};
    unsigned char aTx[kBufSize] = {};
    std::atomic<int> nCalls{0};
    std::atomic<bool> bStop{false};
    unsigned char nTag = 0;  // added to every answer byte, so answers show which device served
    std::thread thread;

    void Start(CVPhysicalLayer& line, unsigned char tag);
    void Stop() {
        bStop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    ~DEVICE() { Stop(); }
};

// Answers the request data, each byte plus the device's tag, through the server's accessors.
PCS_RESP_TYPE Answer(void* pUser, unsigned char* pRx, int nRxLen, unsigned char* pTx,
                     int* pnTxLen) {
    DEVICE& d = *static_cast<DEVICE*>(pUser);
    ++d.nCalls;
    d.server.BfrStart(pTx);
    for (int i = 0; i < nRxLen; ++i) {
        d.server.BfrPutByte(static_cast<unsigned char>(pRx[i] + d.nTag));
    }
    *pnTxLen = static_cast<int>(d.server.BfrCurPos() - pTx);
    return PCS_RESP_ACK;
}

PCS_RESP_TYPE Refuse(void* pUser, unsigned char*, int, unsigned char* pTx, int* pnTxLen) {
    ++static_cast<DEVICE*>(pUser)->nCalls;
    pTx[0] = PCS_NAK_NOT_ALLOWED;
    *pnTxLen = 1;
    return PCS_RESP_NAK;
}

const PCS_CMD_PARAM kTable[] = {{0x21, Answer}, {0x22, Refuse}};

void DEVICE::Start(CVPhysicalLayer& line, unsigned char tag) {
    nTag = tag;
    server.Init(&line, aRx, kBufSize, aTx, kBufSize, kTable, 2, this, 10, 50, 10);
    thread = std::thread([this] {
        while (server.WaitCommand(+[](void* p) {
            return static_cast<DEVICE*>(p)->bStop.load() ? 1 : 0;
        }) != PCS_RES_STOPPED) {
        }
    });
}

struct CLIENT {
    CCliSerCDataLinkLayer link;
    CCliSerCError error{3};
    explicit CLIENT(CVPhysicalLayer& line) {
        error.m_bHandler = 0;  // three silent attempts, as the program uses it
        link.SetErrorHandler(&error);
        EXPECT_EQ(link.Init(&line, kBufSize, kBufSize, 10, 200, 10), DATALINK_OK);
    }
    DATALINK_RESULT Request(unsigned char nCmd, const std::vector<unsigned char>& data,
                            std::vector<unsigned char>* pAnswer) {
        link.BfrStart();
        link.BfrPutByte(nCmd);
        for (unsigned char b : data) {
            link.BfrPutByte(b);
        }
        int n = 0;
        DATALINK_RESULT r = link.Send(&n, 1000, nullptr);
        pAnswer->assign(static_cast<std::size_t>(n), 0);
        link.BfrGet(pAnswer->data(), n);
        return r;
    }
};

TEST(CliSerClientServer, RequestsAreAnsweredInOrder) {
    CMemoryDuplex line;
    DEVICE device;
    device.Start(line.B(), 1);
    CLIENT client(line.A());
    for (unsigned char i = 0; i < 20; ++i) {
        // Data values around the escape byte travel doubled and arrive whole.
        std::vector<unsigned char> data = {i, 0x0F, 0x10, static_cast<unsigned char>(0xF0 + i)};
        std::vector<unsigned char> answer;
        ASSERT_EQ(client.Request(0x21, data, &answer), DATALINK_OK);
        EXPECT_EQ(answer, (std::vector<unsigned char>{static_cast<unsigned char>(i + 1), 0x10, 0x11,
                                                      static_cast<unsigned char>(0xF1 + i)}));
    }
    EXPECT_EQ(device.nCalls, 20);

    std::vector<unsigned char> answer;
    EXPECT_EQ(client.Request(0x22, {}, &answer), DATALINK_NAK);
    EXPECT_EQ(answer, (std::vector<unsigned char>{PCS_NAK_NOT_ALLOWED}));
    EXPECT_EQ(client.Request(0x7F, {}, &answer), DATALINK_NAK);
    EXPECT_EQ(answer, (std::vector<unsigned char>{PCS_NAK_UNKNOWN_COMMAND}));
    // A NAK of the handler is repeated three times with a new number each time; the handler ran
    // for each, since a new number is a new request.
    EXPECT_EQ(device.nCalls, 20 + 3);
    device.Stop();
}

TEST(CliSerClientServer, BrokenAnswerIsRepeatedWithoutRunningTheHandlerAgain) {
    struct CASE {
        const char* pszName;
        bool bDrop;  // lose the whole first answer, or damage one byte of it
    } const cases[] = {{"answer lost", true}, {"answer damaged", false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CMemoryDuplex line;
        DEVICE device;
        // Bytes 0-12 of what the server writes are its first answer (4 data bytes, no doubling);
        // byte 8 is its third data byte.
        if (c.bDrop) {
            line.B().DropBytes(0, 13);
        } else {
            line.B().CorruptByte(8, 0x01);
        }
        device.Start(line.B(), 1);
        CLIENT client(line.A());
        std::vector<unsigned char> answer;
        ASSERT_EQ(client.Request(0x21, {0x01, 0x02, 0x03, 0x04}, &answer), DATALINK_OK);
        EXPECT_EQ(answer, (std::vector<unsigned char>{0x02, 0x03, 0x04, 0x05}));
        EXPECT_EQ(device.nCalls, 1);
        // Two requests with the same number reached the server, and both were answered.
        EXPECT_EQ(line.A().PutBufferCalls(), 2u);
        EXPECT_EQ(line.B().BytesWritten(), 26u);

        // The next request is new and runs the handler.
        ASSERT_EQ(client.Request(0x21, {0x07}, &answer), DATALINK_OK);
        EXPECT_EQ(answer, (std::vector<unsigned char>{0x08}));
        EXPECT_EQ(device.nCalls, 2);
        device.Stop();
    }
}

TEST(CliSerClientServer, TwoServersInOneProcessServeTheirOwnClients) {
    CMemoryDuplex line1;
    CMemoryDuplex line2;
    DEVICE device1;
    DEVICE device2;
    device1.Start(line1.B(), 1);
    device2.Start(line2.B(), 2);
    // Both clients start at sequence number 1 and send the same commands at the same time: each
    // server must take its requests as new, not as repetitions of the other's.
    auto run = [](CVPhysicalLayer* pLine, unsigned char tag, std::atomic<int>* pBad) {
        CLIENT client(*pLine);
        for (unsigned char i = 0; i < 30; ++i) {
            std::vector<unsigned char> answer;
            if (client.Request(0x21, {i}, &answer) != DATALINK_OK ||
                answer != std::vector<unsigned char>{static_cast<unsigned char>(i + tag)}) {
                ++*pBad;
            }
        }
    };
    std::atomic<int> nBad{0};
    std::thread t1(run, &line1.A(), 1, &nBad);
    std::thread t2(run, &line2.A(), 2, &nBad);
    t1.join();
    t2.join();
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(device1.nCalls, 30);
    EXPECT_EQ(device2.nCalls, 30);
    device1.Stop();
    device2.Stop();
}

}  // namespace
