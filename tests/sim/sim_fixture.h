// Shared by the simulator's integration tests: a private settings store per test, so that the
// ports a test declares are its own even when ctest runs many tests at once.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

class CSimSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string strName = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : strName) {
            if (c == '/') {
                c = '_';
            }
        }
        m_path = std::filesystem::temp_directory_path() /
                 ("tvane-sim-" + strName + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                  ".settings");
        setenv("YDSTACK_SETTINGS", m_path.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        std::filesystem::remove(m_path.string() + ".lock", ec);
    }

    std::filesystem::path m_path;
};
