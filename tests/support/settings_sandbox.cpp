/*
 * Redirects the settings store by setting YDSTACK_SETTINGS to a path in a new temp directory, then
 * restores the environment and deletes the directory on destruction. The variable is process-wide,
 * so overlapping sandboxes must end in reverse order of creation.
 */
#include "settings_sandbox.h"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

CSettingsSandbox::CSettingsSandbox() : m_bHadOld(false) {
    static std::atomic<int> s_nNext{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path dir =
        fs::temp_directory_path() / ("ydstack-test-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(s_nNext++) + "-" + std::to_string(stamp));
    fs::create_directories(dir);
    m_strDir = dir.string();
    m_strPath = (dir / "settings.ini").string();
    // Copied before setenv, which may invalidate getenv's pointer; the flag tells a variable set
    // to empty from one unset.
    if (const char* p = std::getenv("YDSTACK_SETTINGS")) {
        m_bHadOld = true;
        m_strOld = p;
    }
    ::setenv("YDSTACK_SETTINGS", m_strPath.c_str(), 1);
}

CSettingsSandbox::~CSettingsSandbox() {
    if (m_bHadOld)
        ::setenv("YDSTACK_SETTINGS", m_strOld.c_str(), 1);
    else
        ::unsetenv("YDSTACK_SETTINGS");
    // With an error_code, a failed removal does not throw from the destructor.
    std::error_code ec;
    fs::remove_all(m_strDir, ec);
}

std::string CSettingsSandbox::Text() const {
    std::ifstream f(m_strPath, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void CSettingsSandbox::Write(const std::string& strText) const {
    std::ofstream f(m_strPath, std::ios::binary | std::ios::trunc);
    f << strText;
}
