// Shared by the simulator's integration tests: a private settings store per test, so that the
// ports a test declares are its own even when ctest runs many tests at once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/portnames.h"
#include "settings_sandbox.h"

// The declared port with COM number nCom, or null.
inline const plat::SERIAL_PORT_INFO* FindDeclared(const std::vector<plat::SERIAL_PORT_INFO>& a,
                                                  int nCom) {
    for (const auto& p : a) {
        if (p.nCom == nCom) {
            return &p;
        }
    }
    return nullptr;
}

class CSimSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSandbox = std::make_unique<CSettingsSandbox>();
        m_path = m_pSandbox->Path();
    }
    void TearDown() override { m_pSandbox.reset(); }

    std::unique_ptr<CSettingsSandbox> m_pSandbox;
    std::filesystem::path m_path;
};
