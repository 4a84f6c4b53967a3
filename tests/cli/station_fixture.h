// Runs `tvane station` against in-process simulators in the test's own settings store, with a
// records file of its own, and reads what it recorded and said.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <vector>

#include "cli_fixture.h"
#include "configtext.h"
#include "device/deviceconfig.h"
#include "records/recordstore.h"

// A program started in the background with its own environment; its exit code lands in a file.
struct BACKGROUND {
    std::filesystem::path out;
    std::filesystem::path rc;
    std::filesystem::path pid;
};

class CStationTest : public CTvaneTest {
protected:
    void TearDown() override {
        for (auto& p : m_apSims) {
            if (p) {
                p->Stop();
            }
        }
        m_apSims.clear();
        for (const BACKGROUND& b : m_aProcesses) {
            Kill(b, "TERM");
        }
        for (const BACKGROUND& b : m_aProcesses) {
            if (!WaitFor([&] { return std::filesystem::exists(b.rc); }, 20000)) {
                Kill(b, "KILL");
            }
        }
        CTvaneTest::TearDown();
    }

    // strExe strArgs in the background, output and exit code in files named after strName.
    BACKGROUND Start(const std::string& strName, const std::string& strEnv,
                     const std::string& strExe, const std::string& strArgs) {
        BACKGROUND b{File(strName + ".out"), File(strName + ".rc"), File(strName + ".pid")};
        const std::string cmd = "( env " + strEnv + " '" + strExe + "' " + strArgs + " > '" +
                                b.out.string() + "' 2>&1 < /dev/null & echo $! > '" +
                                b.pid.string() + "'; wait $!; echo $? > '" + b.rc.string() +
                                ".tmp'; mv '" + b.rc.string() + ".tmp' '" + b.rc.string() + "' ) &";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_TRUE(WaitFor([&] { return !ReadAll(b.pid).empty(); }));
        return b;
    }
    // Signals a background program by its process id, unless it has ended.
    void Kill(const BACKGROUND& b, const char* pszSig) {
        const std::string strPid = ReadAll(b.pid);
        if (!strPid.empty() && !std::filesystem::exists(b.rc)) {
            std::system(("kill -" + std::string(pszSig) + " " + strPid + " 2>/dev/null").c_str());
        }
    }
    // A simulator process in this test's settings store; its COM number once it serves.
    int StartSimProcess(const std::string& strName, const std::string& strArgs) {
        m_aProcesses.push_back(Start(strName, "", TVANE_SIM_EXE, strArgs));
        const BACKGROUND& b = m_aProcesses.back();
        EXPECT_TRUE(WaitFor([&] { return Has(ReadAll(b.out), "serving COM"); })) << ReadAll(b.out);
        const std::string strOut = ReadAll(b.out);
        const std::size_t nAt = strOut.find("serving COM");
        return nAt == std::string::npos ? 0 : std::atoi(strOut.c_str() + nAt + 11);
    }

    // n quick simulators, numbered from nFrom: serial numbers SIM100, SIM101, ...
    void StartSims(int n, int nFrom = 0, sim::SIM_OPTIONS opt = Quick()) {
        for (int i = nFrom; i < nFrom + n; ++i) {
            opt.device.sn = sim::SerialFromText("SIM" + std::to_string(100 + i));
            m_apSims.push_back(std::make_unique<sim::CSimulator>(opt));
            ASSERT_EQ(m_apSims.back()->Start(), 0) << m_apSims.back()->GetLastError();
        }
    }
    static sim::SIM_OPTIONS Quick() {
        sim::SIM_OPTIONS opt = QuickOptions();
        opt.nTestPort = 0;
        opt.device.nFlashedMajor = 1;
        opt.device.nFlashedMinor = 3;
        return opt;
    }

    // A firmware image of n bytes.
    std::string Image(std::size_t n = 3000) {
        std::string str(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            str[i] = static_cast<char>(i * 7 + 3);
        }
        std::ofstream(File("fw.bin"), std::ios::binary) << str;
        return str;
    }
    // The configuration the profile writes: the defaults with a server port of its own.
    static nlohmann::json ProfileConfig(int nServerPort = 4321);

    // Writes the profile and returns its path.
    std::string Profile(const nlohmann::json& j, const std::string& strName = "profile.json") {
        std::ofstream(File(strName)) << j.dump(2);
        return File(strName).string();
    }
    nlohmann::json BasicProfile() {
        Image();
        return nlohmann::json{{"station", "bench-t"},
                              {"firmware", {{"image", "fw.bin"}, {"version", "1.3"}}},
                              {"config", ProfileConfig()},
                              {"sn", {{"prefix", "TV"}, {"first", 1000}, {"last", 1999}}}};
    }
    std::string Records() const { return "sqlite:" + File("records.db").string(); }
    std::string StationArgs(const std::string& strProfile, const std::string& strMore = "") {
        return "--json --wait 10 station '" + strProfile + "' --records '" + Records() + "' " +
               strMore;
    }

    std::vector<tvrec::UNIT_RECORD> ListRecords(const std::string& strWhere = "") {
        std::string strError;
        auto p = tvrec::OpenRecordStore(strWhere.empty() ? Records() : strWhere, strError);
        EXPECT_TRUE(p) << strError;
        if (!p) {
            return {};
        }
        auto a = p->List(strError);
        EXPECT_EQ(strError, "");
        return a;
    }
    // The JSON event lines of a run's output.
    static std::vector<nlohmann::json> Events(const std::string& strOut) {
        std::vector<nlohmann::json> a;
        std::istringstream in(strOut);
        for (std::string str; std::getline(in, str);) {
            nlohmann::json j = nlohmann::json::parse(str, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << str;
            if (!j.is_discarded()) {
                a.push_back(j);
            }
        }
        return a;
    }
    // "COM3" of a record's "COM3 (/dev/pts/4)".
    static std::string ComOf(const tvrec::UNIT_RECORD& rec) {
        return rec.strPort.substr(0, rec.strPort.find(' '));
    }
    static const tvrec::UNIT_STEP* FindStep(const tvrec::UNIT_RECORD& rec,
                                            const std::string& strName) {
        for (const auto& step : rec.aSteps) {
            if (step.strName == strName) {
                return &step;
            }
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<sim::CSimulator>> m_apSims;
    std::vector<BACKGROUND> m_aProcesses;
};

inline nlohmann::json CStationTest::ProfileConfig(int nServerPort) {
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    cfg.wServerPort = static_cast<unsigned short>(nServerPort);
    return nlohmann::json::parse(tvcli::ConfigToJson(cfg, true).dump());
}
