// Points the settings store (YDSTACK_SETTINGS) at a fresh file in a private temp directory
// for the fixture's lifetime; the previous value comes back afterwards.
#pragma once

#include <string>

class CSettingsSandbox {
public:
    CSettingsSandbox();
    ~CSettingsSandbox();
    CSettingsSandbox(const CSettingsSandbox&) = delete;
    CSettingsSandbox& operator=(const CSettingsSandbox&) = delete;

    const std::string& Path() const { return m_strPath; }
    const std::string& Dir() const { return m_strDir; }
    std::string Text() const;                      // the file's contents, empty when missing
    void Write(const std::string& strText) const;  // replaces the file

private:
    std::string m_strDir;
    std::string m_strPath;
    std::string m_strOld;
    bool m_bHadOld;
};
