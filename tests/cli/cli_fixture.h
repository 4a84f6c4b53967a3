// Runs the tvane program through the shell against an in-process simulator. Every test has its
// own settings store (the program inherits YDSTACK_SETTINGS), so the simulator's declared port is
// the only USB port the program can find, even when ctest runs many tests at once.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "settings_sandbox.h"
#include "simulator.h"
#include "test_station_store.h"

inline bool Has(const std::string& str, const std::string& strPart) {
    return str.find(strPart) != std::string::npos;
}

struct TVANE_RUN {
    int rc = -1;
    std::string out;
    std::string err;
};

class CTvaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSandbox = std::make_unique<CSettingsSandbox>();
        m_dir = m_pSandbox->Dir();
        ClearTestStationEnvironment();
        // Production records of a run without --records stay in the test's folder.
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        unsetenv("TVANE_RECORDS");
    }
    void TearDown() override {
        // A program a failed test left running is ended by its process id.
        if (!ReadAll(Pid()).empty() && !std::filesystem::exists(Rc())) {
            Signal("KILL");
            WaitFor([&] { return std::filesystem::exists(Rc()); }, 10000);
        }
        if (m_pSim) {
            m_pSim->Stop();
            m_pSim.reset();
        }
        m_pSandbox.reset();
    }

    // A simulator that answers quickly: short scan, short reset.
    static sim::SIM_OPTIONS QuickOptions() {
        sim::SIM_OPTIONS opt;
        opt.device.nScanTimeMs = 100;
        opt.nResetDownMs = 300;
        return opt;
    }
    sim::CSimulator& StartSim(const sim::SIM_OPTIONS& opt = QuickOptions()) {
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        EXPECT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        return *m_pSim;
    }
    sim::CSimulator& Sim() { return *m_pSim; }
    std::string PortArg() const {
        if (m_pSim->GetTcpPort() != 0) {
            return "--port tcp:127.0.0.1:" + std::to_string(m_pSim->GetTcpPort());
        }
        return "--port COM" + std::to_string(m_pSim->GetComNumber());
    }

    static std::string ReadAll(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::filesystem::path File(const std::string& strName) const { return m_dir / strName; }

    // Runs "tvane ARGS" to its end. strEnv: "NAME=value ..." put before the program.
    TVANE_RUN Run(const std::string& strArgs, const std::string& strEnv = "") {
        return RunProgram(TVANE_EXE, strArgs, strEnv);
    }
    // The same for another of the project's programs.
    TVANE_RUN RunProgram(const std::string& strExe, const std::string& strArgs,
                         const std::string& strEnv = "") {
        std::string cmd = "env " + strEnv + " '" + strExe + "' " + strArgs + " > '" +
                          Out().string() + "' 2> '" + Err().string() +
                          "' < /dev/null; echo $? > '" + Rc().string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        TVANE_RUN r;
        r.rc = std::atoi(ReadAll(Rc()).c_str());
        r.out = ReadAll(Out());
        r.err = ReadAll(Err());
        return r;
    }
    // Starts "tvane ARGS" in the background; Output() follows it, Signal() and WaitExit() end it.
    void Spawn(const std::string& strArgs, const std::string& strEnv = "") {
        std::error_code ec;
        std::filesystem::remove(Rc(), ec);
        std::filesystem::remove(Pid(), ec);  // a program spawned before is not this one
        std::string cmd = "( env " + strEnv + " '" + TVANE_EXE + "' " + strArgs + " > '" +
                          Out().string() + "' 2> '" + Err().string() +
                          "' < /dev/null & echo $! > '" + Pid().string() +
                          "'; wait $!; echo $? > '" + Rc().string() + ".tmp'; mv '" +
                          Rc().string() + ".tmp' '" + Rc().string() + "' ) &";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_TRUE(WaitFor([&] { return !ReadAll(Pid()).empty(); }));
    }
    std::string Output() const { return ReadAll(Out()); }
    void Signal(const char* pszSig) {
        std::string pid = ReadAll(Pid());
        ASSERT_FALSE(pid.empty());
        std::string cmd = std::string("kill -") + pszSig + " " + pid;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Exit code of the spawned program; -1 when it did not end within a minute.
    TVANE_RUN WaitExit() {
        TVANE_RUN r;
        if (WaitFor([&] { return std::filesystem::exists(Rc()); }, 60000)) {
            r.rc = std::atoi(ReadAll(Rc()).c_str());
        }
        r.out = ReadAll(Out());
        r.err = ReadAll(Err());
        return r;
    }
    template <class PRED>
    static bool WaitFor(PRED pred, int nMs = 30000) {
        for (int i = 0; i < nMs / 20; ++i) {
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }

    std::filesystem::path Out() const { return m_dir / "out"; }
    std::filesystem::path Err() const { return m_dir / "err"; }
    std::filesystem::path Rc() const { return m_dir / "rc"; }
    std::filesystem::path Pid() const { return m_dir / "pid"; }

    std::unique_ptr<CSettingsSandbox> m_pSandbox;  // also holds the run's output files
    std::filesystem::path m_dir;
    std::unique_ptr<sim::CSimulator> m_pSim;
};
