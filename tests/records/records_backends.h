// The production records' back ends for tests, in one list that every store case runs against:
// a fresh SQLite file in the test's sandbox, or a fresh database on the process's private
// PostgreSQL server (pg_server.h). A new back end is one more row.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pg_server.h"
#include "records/recordstore.h"
#include "settings_sandbox.h"

struct RECORDS_BACKEND_CASE {
    const char* pszName;
    // The location of a fresh, empty store for the test strTest, in the folder strDir; empty
    // with strError when there can be none.
    std::string (*pfnFresh)(const std::string& strDir, const std::string& strTest,
                            std::string& strError);
};

inline std::string FreshSqliteRecords(const std::string& strDir, const std::string&, std::string&) {
    return "sqlite:" + strDir + "/records/records.db";
}

inline std::string FreshPgRecords(const std::string&, const std::string& strTest,
                                  std::string& strError) {
    CPgServer* pServer = CPgServer::Shared(strError);
    return pServer ? pServer->NewDatabase(strTest, strError) : std::string();
}

inline const std::vector<RECORDS_BACKEND_CASE>& RecordsBackends() {
    static const std::vector<RECORDS_BACKEND_CASE> s_a = {
        {"sqlite", FreshSqliteRecords},
        {"postgresql", FreshPgRecords},
    };
    return s_a;
}

// gtest prints the case by its name.
inline void PrintTo(const RECORDS_BACKEND_CASE& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

inline std::string BackendName(const ::testing::TestParamInfo<RECORDS_BACKEND_CASE>& info) {
    return info.param.pszName;
}

// INSTANTIATE_RECORDS_BACKENDS(Suite): the suite's cases against every back end.
#define INSTANTIATE_RECORDS_BACKENDS(suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::ValuesIn(RecordsBackends()), BackendName)

class CRecordsBackendTest : public ::testing::TestWithParam<RECORDS_BACKEND_CASE> {
protected:
    void SetUp() override {
        m_pSandbox = std::make_unique<CSettingsSandbox>();
        const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string strError;
        m_strWhere = GetParam().pfnFresh(m_pSandbox->Dir(), pInfo->name(), strError);
        ASSERT_FALSE(m_strWhere.empty()) << strError;
    }

    // A new store object on the test's records; fails the test when it cannot be opened.
    std::unique_ptr<tvrec::CRecordStore> Open() {
        std::string strError;
        auto p = tvrec::OpenRecordStore(m_strWhere, strError);
        EXPECT_NE(p, nullptr) << strError;
        return p;
    }
    const std::string& Where() const { return m_strWhere; }
    const std::string& Dir() const { return m_pSandbox->Dir(); }
    bool IsSqlite() const { return std::string(GetParam().pszName) == "sqlite"; }

private:
    std::unique_ptr<CSettingsSandbox> m_pSandbox;
    std::string m_strWhere;
};
