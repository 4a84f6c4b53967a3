// The production records' two back ends for tests: a fresh SQLite file in the test's sandbox,
// or a fresh database on the process's private PostgreSQL server (pg_server.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pg_server.h"
#include "records/recordstore.h"
#include "settings_sandbox.h"

enum RECORDS_BACKEND { BACKEND_SQLITE, BACKEND_PG };

inline std::string BackendName(const ::testing::TestParamInfo<RECORDS_BACKEND>& info) {
    return info.param == BACKEND_SQLITE ? "sqlite" : "postgresql";
}

class CRecordsBackendTest : public ::testing::TestWithParam<RECORDS_BACKEND> {
protected:
    void SetUp() override {
        m_pSandbox = std::make_unique<CSettingsSandbox>();
        if (GetParam() == BACKEND_SQLITE) {
            m_strWhere = "sqlite:" + m_pSandbox->Dir() + "/records/records.db";
            return;
        }
        std::string strError;
        CPgServer* pServer = CPgServer::Shared(strError);
        ASSERT_NE(pServer, nullptr) << strError;
        const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        m_strWhere = pServer->NewDatabase(std::string(pInfo->name()), strError);
        ASSERT_FALSE(m_strWhere.empty()) << strError;
    }

    // A new store object on the test's records; fails the test when it cannot be opened.
    std::unique_ptr<tvcli::CRecordStore> Open() {
        std::string strError;
        auto p = tvcli::OpenRecordStore(m_strWhere, strError);
        EXPECT_NE(p, nullptr) << strError;
        return p;
    }
    const std::string& Where() const { return m_strWhere; }
    const std::string& Dir() const { return m_pSandbox->Dir(); }

private:
    std::unique_ptr<CSettingsSandbox> m_pSandbox;
    std::string m_strWhere;
};
