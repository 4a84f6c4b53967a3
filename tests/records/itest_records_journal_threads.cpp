// The journal of record updates a store did not take: entries survive a write a crash cut
// short, two stations append to one file at once without losing a line, a replay writes each
// record's newest state in order and leaves entries added meanwhile, and the store (either back
// end) then holds what the journal held.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "records/journal.h"
#include "records_backends.h"

using namespace tvrec;

namespace {

namespace fs = std::filesystem;

UNIT_RECORD Record(int64_t nId, const std::string& strStep) {
    UNIT_RECORD rec;
    rec.nId = nId;
    rec.strStation = "bench-j";
    rec.strSerial = "TV" + std::to_string(1000 + nId);
    rec.strStep = strStep;
    rec.strResult = RESULT_RUNNING;
    rec.strError = "a \"quoted\" reason,\nover two lines; é";
    rec.nStartMs = 1798958851822;
    rec.nImageSize = 16384;
    rec.aSteps.push_back({"identify", "ok", "firmware 1.0", 1798958851822, 1798958851830});
    return rec;
}

class Journal : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSandbox = std::make_unique<CSettingsSandbox>();
        m_strPath = m_pSandbox->Dir() + "/tvane-records.journal";
    }
    std::string Read() const {
        std::ifstream f(m_strPath, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::unique_ptr<CSettingsSandbox> m_pSandbox;
    std::string m_strPath;
};

TEST_F(Journal, EntryComesBackAsItWasWritten) {
    const UNIT_RECORD rec = Record(7, "sn");
    const std::string str = JournalEntryText({"bench-j", "sqlite:/x.db", rec, {}});
    ASSERT_EQ(str.front(), '\n');
    ASSERT_EQ(str.back(), '\n');
    EXPECT_EQ(std::count(str.begin(), str.end(), '\n'), 2);  // one line, whatever the texts hold
    int nBad = -1;
    const auto a = ParseJournal(str, &nBad);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(a[0].strStation, "bench-j");
    EXPECT_EQ(a[0].strStore, "sqlite:/x.db");
    EXPECT_EQ(a[0].rec.nId, 7);
    EXPECT_EQ(a[0].rec.strError, rec.strError);
    EXPECT_EQ(a[0].rec.strStep, "sn");
    EXPECT_EQ(a[0].rec.nImageSize, 16384);
    ASSERT_EQ(a[0].rec.aSteps.size(), 1u);
    EXPECT_EQ(a[0].rec.aSteps[0].strDetail, "firmware 1.0");
    EXPECT_EQ(a[0].rec.aSteps[0].nEndMs, 1798958851830);
}

// A crash in the middle of a write leaves part of a line: it is passed over, and the entries
// before and after it (the next one's leading line break ends it) are read.
TEST_F(Journal, LineCutShortByACrashIsPassedOver) {
    CRecordJournal j(m_strPath, "bench-j", "s");
    std::string strError;
    ASSERT_TRUE(j.Append(Record(1, "identify"), strError)) << strError;
    const std::string strWhole = JournalEntryText({"bench-j", "s", Record(2, "config"), {}});
    for (std::size_t nCut : {std::size_t(1), strWhole.size() / 2, strWhole.size() - 2}) {
        ASSERT_EQ(plat::AppendFileSynced(m_strPath, strWhole.substr(0, nCut)), 0);
    }
    ASSERT_TRUE(j.Append(Record(3, "sn"), strError)) << strError;
    int nBad = 0;
    const auto a = ParseJournal(Read(), &nBad);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].rec.nId, 1);
    EXPECT_EQ(a[1].rec.nId, 3);
    EXPECT_GE(nBad, 1);
    // Lines that are no entry at all, and bounds.
    for (const std::string& str :
         {std::string("\n{\"record\":{\"id\":0}}\n"), std::string("\n{\"record\":[]}\n"),
          std::string("\n{\"station\":5,\"record\":{\"id\":1}}\n"),
          std::string("\n{\"record\":{\"id\":1,\"steps\":[1]}}\n"),
          "\n{\"record\":{\"id\":1,\"serial\":\"" + std::string(MAX_JOURNAL_LINE, 'x') +
              "\"}}\n"}) {
        EXPECT_TRUE(ParseJournal(str).empty()) << str.substr(0, 80);
    }
}

// Two stations' threads append to one journal at once; one replays meanwhile. No line is lost,
// none is torn, and the other station's entries stay.
TEST_F(Journal, TwoStationsShareAFileWithoutLosingAnEntry) {
    CRecordJournal a(m_strPath, "bench-a", "s");
    CRecordJournal b(m_strPath, "bench-b", "s");
    constexpr int N = 150;
    std::vector<std::thread> aThreads;
    for (CRecordJournal* p : {&a, &b}) {
        aThreads.emplace_back([p] {
            std::string strError;
            for (int i = 1; i <= N; ++i) {
                EXPECT_TRUE(p->Append(Record(i, "step" + std::to_string(i)), strError)) << strError;
            }
        });
    }
    // Station a takes out what it has written so far, while both go on.
    std::string strError;
    std::vector<JOURNAL_ENTRY> aDone;
    for (int k = 0; k < 20; ++k) {
        auto aNow = a.Waiting(strError);
        ASSERT_EQ(strError, "");
        if (!aNow.empty()) {
            aDone.push_back(aNow.front());
            ASSERT_TRUE(a.Drop({aNow.front()}, strError)) << strError;
        }
    }
    for (auto& t : aThreads) {
        t.join();
    }
    int nBad = -1;
    const auto aAll = ParseJournal(Read(), &nBad);
    EXPECT_EQ(nBad, 0);
    int nOfB = 0;
    for (const auto& e : aAll) {
        nOfB += e.strStation == "bench-b";
    }
    EXPECT_EQ(nOfB, N);
    // Every record of a still waits, but those taken out up to the entry taken.
    const auto aWaitingA = a.Waiting(strError);
    EXPECT_EQ(aWaitingA.size() + aDone.size(), std::size_t(N));
    EXPECT_EQ(b.Waiting(strError).size(), std::size_t(N));
}

// Against each store: the records the journal holds reach it, newest state of each, and the
// journal is empty after; a store that refuses keeps them waiting.
class JournalReplay : public ::testing::TestWithParam<RECORDS_BACKEND_CASE> {
protected:
    void SetUp() override {
        m_pSandbox = std::make_unique<CSettingsSandbox>();
        std::string strError;
        const std::string strWhere =
            GetParam().pfnFresh(m_pSandbox->Dir(),
                                std::string("journal_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                strError);
        ASSERT_FALSE(strWhere.empty()) << strError;
        m_pStore = OpenRecordStore(strWhere, strError);
        ASSERT_TRUE(m_pStore) << strError;
    }
    std::unique_ptr<CSettingsSandbox> m_pSandbox;
    std::unique_ptr<CRecordStore> m_pStore;
};

TEST_P(JournalReplay, WaitingRecordsReachTheStoreInOrder) {
    const std::string strPath = m_pSandbox->Dir() + "/journal";
    CRecordJournal j(strPath, "bench-j", m_pStore->Describe());
    CRecordJournal other(strPath, "bench-j", "another store");
    std::string strError;
    std::vector<int64_t> anIds;
    for (int i = 0; i < 3; ++i) {
        UNIT_RECORD rec;
        rec.strStation = "bench-j";
        ASSERT_TRUE(m_pStore->Begin(rec, strError)) << strError;
        anIds.push_back(rec.nId);
    }
    // Record 0: two states, the last one final; record 1: one state; record 2 none.
    UNIT_RECORD r0 = Record(anIds[0], "config");
    ASSERT_TRUE(j.Append(r0, strError));
    r0.strResult = RESULT_PASSED;
    r0.strStep = "verify";
    r0.aSteps.push_back({"verify", "ok", "as written", 1798958852000, 1798958852100});
    ASSERT_TRUE(j.Append(r0, strError));
    UNIT_RECORD r1 = Record(anIds[1], "sn");
    r1.strResult = RESULT_FAILED;
    ASSERT_TRUE(j.Append(r1, strError));
    ASSERT_TRUE(other.Append(Record(99, "x"), strError));

    EXPECT_EQ(j.Waiting(strError).size(), 2u);
    EXPECT_EQ(j.Replay(*m_pStore, strError), 0) << strError;
    EXPECT_TRUE(j.Waiting(strError).empty());
    EXPECT_EQ(other.Waiting(strError).size(), 1u);  // not this store's: it stays

    const auto aRecs = m_pStore->List(strError);
    ASSERT_EQ(aRecs.size(), 3u);
    EXPECT_EQ(aRecs[0].strResult, RESULT_PASSED);
    EXPECT_EQ(aRecs[0].strStep, "verify");
    EXPECT_EQ(aRecs[0].aSteps.size(), 2u);
    EXPECT_EQ(aRecs[1].strResult, RESULT_FAILED);
    EXPECT_EQ(aRecs[1].strError, r1.strError);
    EXPECT_EQ(aRecs[2].strResult, RESULT_RUNNING);

    // A record the store does not have is refused: it and what comes after it wait.
    ASSERT_TRUE(j.Append(Record(anIds[2] + 1000, "sn"), strError));
    ASSERT_TRUE(j.Append(Record(anIds[2], "sn"), strError));
    EXPECT_EQ(j.Replay(*m_pStore, strError), 2);
    EXPECT_FALSE(strError.empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, JournalReplay, ::testing::ValuesIn(RecordsBackends()),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
