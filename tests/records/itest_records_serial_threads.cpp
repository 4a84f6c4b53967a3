// Serial numbers from one range taken at once by many threads and several processes, on both
// back ends: no number twice, none skipped, a failed unit's number stays taken, and a used-up
// range gives nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records_backends.h"

using namespace tvrec;

namespace {

const SERIAL_RANGE RANGE{"TV", 1000, 1159};  // 160 numbers

// What one taker did: the numbers it got, in order, and what went wrong.
struct TAKEN {
    std::vector<std::string> astrSerials;
    std::string strError;
};

// Draws units until the range is used up: a record per unit, every fourth unit failing after
// it took its number. pShared: one store object for every taker; else each opens its own, all
// at once.
void Take(const std::string& strWhere, CRecordStore* pShared, std::barrier<>* pStart,
          TAKEN& taken) {
    std::unique_ptr<CRecordStore> pOwn;
    if (pStart) {
        pStart->arrive_and_wait();
    }
    if (!pShared) {
        pOwn = OpenRecordStore(strWhere, taken.strError);
        if (!pOwn) {
            return;
        }
    }
    CRecordStore& store = pShared ? *pShared : *pOwn;
    for (;;) {
        UNIT_RECORD rec;
        rec.strStation = "station";
        rec.strPort = "COM" + std::to_string(taken.astrSerials.size() % 8 + 1);
        if (!store.Begin(rec, taken.strError)) {
            return;
        }
        auto sn = store.TakeSerial(RANGE, rec.nId, taken.strError);
        if (!sn) {
            // Used up (no error) or a failure (taken.strError says which).
            rec.strResult = "failed";
            rec.strError = "no serial number left";
            store.Save(rec, taken.strError);
            return;
        }
        taken.astrSerials.push_back(*sn);
        rec.strSerial = *sn;
        rec.strResult = taken.astrSerials.size() % 4 == 0 ? "failed" : "passed";
        rec.aSteps.push_back(UNIT_STEP{"sn", "ok", *sn, 1, 2});
        if (!store.Save(rec, taken.strError)) {
            return;
        }
    }
}

class CSerialThreadsTest : public CRecordsBackendTest {
protected:
    // Every number handed out exactly once, the whole range, and each unit's record holds its
    // number (failed units too).
    void CheckAll(const std::vector<std::string>& astrAll) {
        std::vector<std::string> astrSorted = astrAll;
        std::sort(astrSorted.begin(), astrSorted.end());
        EXPECT_EQ(std::adjacent_find(astrSorted.begin(), astrSorted.end()), astrSorted.end())
            << "a number was handed out twice";
        std::vector<std::string> astrWanted;
        for (int64_t n = RANGE.nFirst; n <= RANGE.nLast; ++n) {
            astrWanted.push_back(RANGE.strPrefix + std::to_string(n));
        }
        std::sort(astrWanted.begin(), astrWanted.end());
        EXPECT_EQ(astrSorted, astrWanted);

        auto p = Open();
        ASSERT_TRUE(p);
        std::string strError;
        std::map<std::string, int> aCount;
        int nFailedWithNumber = 0;
        for (const UNIT_RECORD& r : p->List(strError)) {
            if (!r.strSerial.empty()) {
                ++aCount[r.strSerial];
                nFailedWithNumber += r.strResult == "failed";
                ASSERT_EQ(r.aSteps.size(), 1u);
                EXPECT_EQ(r.aSteps[0].strDetail, r.strSerial);
            } else {
                EXPECT_EQ(r.strResult, "failed");
            }
        }
        EXPECT_TRUE(strError.empty()) << strError;
        EXPECT_EQ(aCount.size(), astrWanted.size());
        for (const auto& [strSerial, n] : aCount) {
            EXPECT_EQ(n, 1) << strSerial;
        }
        EXPECT_GT(nFailedWithNumber, 0);
        // Used up for everyone after.
        UNIT_RECORD late;
        ASSERT_TRUE(p->Begin(late, strError)) << strError;
        EXPECT_FALSE(p->TakeSerial(RANGE, late.nId, strError));
        EXPECT_TRUE(strError.empty()) << strError;
    }

    void RunThreads(int nThreads, bool bShared) {
        std::unique_ptr<CRecordStore> pShared;
        if (bShared) {
            pShared = Open();
            ASSERT_TRUE(pShared);
        }
        std::vector<TAKEN> aTaken(nThreads);
        std::barrier<> start(nThreads);
        std::vector<std::thread> aThreads;
        for (int i = 0; i < nThreads; ++i) {
            aThreads.emplace_back(Take, Where(), pShared.get(), &start, std::ref(aTaken[i]));
        }
        for (auto& t : aThreads) {
            t.join();
        }
        std::vector<std::string> astrAll;
        for (const TAKEN& t : aTaken) {
            EXPECT_TRUE(t.strError.empty()) << t.strError;
            // Each taker's numbers rise: the lowest free one each time.
            EXPECT_TRUE(std::is_sorted(t.astrSerials.begin(), t.astrSerials.end()));
            astrAll.insert(astrAll.end(), t.astrSerials.begin(), t.astrSerials.end());
        }
        CheckAll(astrAll);
    }
};

TEST_P(CSerialThreadsTest, SixteenThreadsEachWithItsOwnStore) {
    RunThreads(16, false);
}

TEST_P(CSerialThreadsTest, SixteenThreadsSharingOneStore) {
    RunThreads(16, true);
}

TEST_P(CSerialThreadsTest, FourProcessesOfFourThreadsAtOnce) {
    constexpr int PROCESSES = 4;
    constexpr int THREADS = 4;
    std::vector<pid_t> aPids;
    for (int i = 0; i < PROCESSES; ++i) {
        const std::string strOut = Dir() + "/taken-" + std::to_string(i);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child: its own connections only, its numbers to its file, then out.
            std::vector<TAKEN> aTaken(THREADS);
            std::vector<std::thread> aThreads;
            for (int k = 0; k < THREADS; ++k) {
                aThreads.emplace_back(Take, Where(), nullptr, nullptr, std::ref(aTaken[k]));
            }
            for (auto& t : aThreads) {
                t.join();
            }
            std::ofstream f(strOut);
            int rc = 0;
            for (const TAKEN& t : aTaken) {
                for (const std::string& str : t.astrSerials) {
                    f << str << "\n";
                }
                if (!t.strError.empty()) {
                    f << "error " << t.strError << "\n";
                    rc = 1;
                }
            }
            f.close();
            _exit(rc);
        }
        aPids.push_back(pid);
    }
    std::vector<std::string> astrAll;
    for (int i = 0; i < PROCESSES; ++i) {
        int nStatus = 0;
        ASSERT_EQ(waitpid(aPids[i], &nStatus, 0), aPids[i]);
        std::ifstream f(Dir() + "/taken-" + std::to_string(i));
        std::string strLine;
        while (std::getline(f, strLine)) {
            EXPECT_NE(strLine.rfind("error ", 0), 0u) << "process " << i << ": " << strLine;
            astrAll.push_back(strLine);
        }
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "process " << i;
    }
    CheckAll(astrAll);
}

INSTANTIATE_RECORDS_BACKENDS(CSerialThreadsTest);

}  // namespace
