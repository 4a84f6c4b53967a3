// The command object shared by threads: requests in one thread while another reopens and
// closes the link underneath them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "device/tvanecmd.h"
#include "tvanecmd_fixture.h"

using namespace tvtest;

namespace {

BYTE_VEC ConfigAnswer() {
    // Initial values, as the device would send them back.
    return {0x00, 0x00, 0x01, 0xC2, 0x00, 0x15, 0xB3, 0x11, 0x5C, 0x0D, 0x05, 0, 0, 0, 0, 0, 0,
            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
}

TEST(TVaneCmdThreads, ReopenAndCloseWhileAnotherThreadMakesRequests) {
    CMemoryDuplex line;
    CResponder device(line.B(), [](const REQUEST& req) {
        return req.nCmd == CMD_READ_CONFIG ? REPLY::Ack(ConfigAnswer()) : REPLY::Ack();
    });
    std::atomic<int> nDestroyed{0};
    CTVaneCmd cmd;
    ASSERT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A(), &nDestroyed)));

    std::atomic<bool> bStop{false};
    std::atomic<int> nBadResult{0};
    std::atomic<int> nBadConfig{0};
    std::thread requester([&] {
        unsigned n = 0;
        while (!bStop) {
            int r;
            if (n++ % 3 == 0) {
                DEVICE_CONFIG cfg = InitialDeviceConfig();
                cfg.wPort = 1;
                r = cmd.ReadConfig(cfg);
                // An answer is either taken whole or not at all.
                if (r == CR_OK ? cfg.wPort != 5555 : cfg.wPort != 1) {
                    ++nBadConfig;
                }
            } else if (n % 3 == 1) {
                r = cmd.Apply();
            } else {
                // The way other parts of the program make requests of their own.
                cmd.m_mutex.Lock();
                r = CR_FAILED;
                if (cmd.m_bOpen && cmd.m_pPhysical) {
                    cmd.m_pLink->BfrStart();
                    cmd.m_pLink->BfrPutByte(CMD_NOP);
                    int nLen = 0;
                    r = cmd.m_pLink->Send(&nLen, CMD_TIMEOUT_SHORT, nullptr) == DATALINK_OK
                            ? CR_OK
                            : CR_FAILED;
                }
                cmd.m_mutex.Unlock();
            }
            if (r != CR_OK && r != CR_FAILED) {
                ++nBadResult;
            }
            std::this_thread::yield();
        }
    });

    int nOpened = 1;
    for (int i = 0; i < 200; ++i) {
        switch (i % 4) {
            case 0:
                EXPECT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A(), &nDestroyed)));
                ++nOpened;
                break;
            case 1:
                cmd.Close();
                break;
            case 2: {
                EXPECT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A(), &nDestroyed)));
                ++nOpened;
                LINK unknown{};
                unknown.nKind = 9;
                EXPECT_EQ(CR_OPEN_FAILED, cmd.Open(unknown));
                break;
            }
            default:
                EXPECT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A(), &nDestroyed)));
                ++nOpened;
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Left open: the requester's next requests succeed.
    ASSERT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A(), &nDestroyed)));
    ++nOpened;
    EXPECT_EQ(CR_OK, cmd.Apply());
    bStop = true;
    requester.join();
    EXPECT_EQ(0, nBadResult.load());
    EXPECT_EQ(0, nBadConfig.load());

    EXPECT_EQ(0, cmd.Close());
    EXPECT_EQ(nOpened, nDestroyed.load());
    // Every frame the device saw was whole: requests never interleaved.
    for (const REQUEST& req : device.Requests()) {
        EXPECT_TRUE(req.bValid);
    }
}

TEST(TVaneCmdThreads, RequestsFromSeveralThreadsNeverInterleave) {
    CMemoryDuplex line;
    CResponder device(line.B(), [](const REQUEST& req) {
        // Echo the request data, so that each thread can check it got its own answer.
        return REPLY::Ack(req.data);
    });
    CTVaneCmd cmd;
    ASSERT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A())));

    constexpr int kThreads = 3;
    constexpr int kRounds = 40;
    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                unsigned char data[64];
                std::memset(data, 0x40 + t, sizeof(data));
                data[0] = static_cast<unsigned char>(i);
                unsigned char answer[64] = {};
                int n = 0;
                // A code outside the device's set: its answers may have any length.
                int r = cmd.Request(0x30, data, sizeof(data), answer, sizeof(answer), &n);
                if (r != CR_OK || n != 64 || std::memcmp(answer, data, sizeof(data)) != 0) {
                    ++nWrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(0, nWrong.load());
    auto reqs = device.Requests();
    EXPECT_EQ(std::size_t(kThreads * kRounds), reqs.size());
    for (const REQUEST& req : reqs) {
        EXPECT_TRUE(req.bValid);
    }
}

}  // namespace
