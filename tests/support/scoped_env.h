// An environment variable set or cleared for a scope; the old value, or its absence, comes back
// at the scope's end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class CScopedEnv {
public:
    // pszValue null clears the variable.
    CScopedEnv(const char* pszName, const char* pszValue)
        : CScopedEnv(pszName, pszValue ? std::optional<std::string>(pszValue) : std::nullopt) {}
    CScopedEnv(const char* pszName, const std::optional<std::string>& value) : m_strName(pszName) {
        if (const char* psz = std::getenv(pszName)) {
            m_old = psz;
        }
        Set(value);
    }
    ~CScopedEnv() { Set(m_old); }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_strName.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_strName.c_str());
        }
    }
    std::string m_strName;
    std::optional<std::string> m_old;
};
