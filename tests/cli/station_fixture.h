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

class CStationTest : public CTvaneTest {
protected:
    void TearDown() override {
        for (auto& p : m_apSims) {
            if (p) {
                p->Stop();
            }
        }
        m_apSims.clear();
        CTvaneTest::TearDown();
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

    std::vector<tvcli::UNIT_RECORD> ListRecords(const std::string& strWhere = "") {
        std::string strError;
        auto p = tvcli::OpenRecordStore(strWhere.empty() ? Records() : strWhere, strError);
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
    static const tvcli::UNIT_STEP* FindStep(const tvcli::UNIT_RECORD& rec,
                                            const std::string& strName) {
        for (const auto& step : rec.aSteps) {
            if (step.strName == strName) {
                return &step;
            }
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<sim::CSimulator>> m_apSims;
};

inline nlohmann::json CStationTest::ProfileConfig(int nServerPort) {
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    cfg.wServerPort = static_cast<unsigned short>(nServerPort);
    return nlohmann::json::parse(tvcli::ConfigToJson(cfg, true).dump());
}
