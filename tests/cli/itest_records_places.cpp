// Every spelling of a records location, in every place one is given: --records, TVANE_RECORDS,
// the settings store and a station profile all name the same store through the one reader. A
// relative path is taken from the current folder, in a profile from the profile's folder; libpq's
// keyword form is a PostgreSQL connection everywhere, never a file named after its password; and
// no place ever shows the password.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

#include "pg_server.h"
#include "platform/registry.h"
#include "records/location.h"
#include "records/setting.h"
#include "station_fixture.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* SECRET = "Pw-9sEcret";

enum PLACE { PLACE_ARGUMENT, PLACE_ENVIRONMENT, PLACE_STORE, PLACE_PROFILE };

const char* PlaceName(PLACE e) {
    switch (e) {
        case PLACE_ARGUMENT:
            return "--records";
        case PLACE_ENVIRONMENT:
            return "TVANE_RECORDS";
        case PLACE_STORE:
            return "settings store";
        default:
            return "profile";
    }
}

struct SPELLING {
    const char* pszName;
    // The text, given the sandbox, the PostgreSQL socket folder and database.
    std::function<std::string(const std::string& strDir, const std::string& strSocket,
                              const std::string& strDb)>
        text;
    // The SQLite file it names from the folder strBase (empty for a PostgreSQL connection).
    std::function<std::string(const std::string& strDir, const std::string& strBase)> file;
};

class RecordsPlaces : public CStationTest {
protected:
    void SetRecordsSetting(const std::string& str) {
        HKEY h = nullptr;
        ASSERT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, tvrec::PRODUCTION_SETTINGS_KEY, 0,
                                        nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        // An empty text is no setting.
        plat::RegSetValueExA(h, tvrec::PRODUCTION_RECORDS_VALUE, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(str.c_str()),
                             static_cast<DWORD>(str.size() + 1));
        plat::RegCloseKey(h);
    }

    // The store the tool opened for strText given in ePlace, as it shows it.
    std::string Opened(PLACE ePlace, const std::string& strText, const std::string& strRun,
                       const std::string& strProfileDir, std::string& strErr) {
        const std::string strEnv = "-C '" + strRun + "' HOME='" + m_dir.string() + "/home'";
        if (ePlace == PLACE_PROFILE) {
            json prof = BasicProfile();
            prof["firmware"]["image"] = (m_dir / "fw.bin").string();
            prof["records"] = strText;
            std::ofstream(strProfileDir + "/profile.json") << prof.dump(2);
            TVANE_RUN r =
                Run("--json station '" + strProfileDir + "/profile.json' --idle-exit 1", strEnv);
            strErr = r.err;
            EXPECT_EQ(r.rc, 0) << r.out << r.err;
            for (const json& j : Events(r.out)) {
                if (j.value("event", "") == "station") {
                    return j.value("records", "");
                }
            }
            return "(no station event) " + r.out;
        }
        TVANE_RUN r;
        if (ePlace == PLACE_ARGUMENT) {
            r = Run("--json --records '" + strText + "' records summary", strEnv);
        } else if (ePlace == PLACE_ENVIRONMENT) {
            r = Run("--json records summary", strEnv + " TVANE_RECORDS='" + strText + "'");
        } else {
            SetRecordsSetting(strText);
            r = Run("--json records summary", strEnv);
            SetRecordsSetting("");
        }
        strErr = r.err;
        EXPECT_EQ(r.rc, 0) << r.err;
        const json j = json::parse(r.out, nullptr, false);
        return j.is_object() ? j.value("records", "") : "(no summary) " + r.out;
    }
};

TEST_F(RecordsPlaces, EverySpellingNamesTheSameStoreInEveryPlace) {
    std::string strError;
    CPgServer* pServer = CPgServer::Shared(strError);
    ASSERT_NE(pServer, nullptr) << strError;
    const std::string strDb = pServer->NewDatabase("records_places", strError);
    ASSERT_FALSE(strDb.empty()) << strError;
    const std::string strSocket = pServer->Dir();
    const std::string strDir = m_dir.string();
    const std::string strRun = strDir + "/run";  // the current folder of the tool
    const std::string strProf = strDir + "/prof";
    fs::create_directories(strRun);
    fs::create_directories(strProf);
    fs::create_directories(strDir + "/home");

    const SPELLING aSpellings[] = {
        {"sqlite:ABSOLUTE", [](auto& d, auto&, auto&) { return "sqlite:" + d + "/abs.db"; },
         [](auto& d, auto&) { return d + "/abs.db"; }},
        {"sqlite:RELATIVE", [](auto&, auto&, auto&) { return std::string("sqlite:rel.db"); },
         [](auto&, auto& b) { return b + "/rel.db"; }},
        {"ABSOLUTE", [](auto& d, auto&, auto&) { return d + "/plain.db"; },
         [](auto& d, auto&) { return d + "/plain.db"; }},
        {"RELATIVE", [](auto&, auto&, auto&) { return std::string("sub/plain.db"); },
         [](auto&, auto& b) { return b + "/sub/plain.db"; }},
        {"sqlite:///ABSOLUTE", [](auto& d, auto&, auto&) { return "sqlite://" + d + "/url.db"; },
         [](auto& d, auto&) { return d + "/url.db"; }},
        {"~/PATH", [](auto&, auto&, auto&) { return std::string("~/home.db"); },
         [](auto& d, auto&) { return d + "/home/home.db"; }},
        {"postgresql URL",
         [](auto&, auto& s, auto& db) {
             return "postgresql:///" + db + "?host=" + s + "&user=tvane&password=" + SECRET;
         },
         nullptr},
        {"keyword form",
         [](auto&, auto& s, auto& db) {
             return "host=" + s + " dbname=" + db + " user=tvane password=" + SECRET;
         },
         nullptr},
    };
    const std::string strDbName =
        strDb.substr(strDb.find(":///") + 4, strDb.find('?') - strDb.find(":///") - 4);
    for (const SPELLING& sp : aSpellings) {
        const std::string strText = sp.text(strDir, strSocket, strDbName);
        for (PLACE e : {PLACE_ARGUMENT, PLACE_ENVIRONMENT, PLACE_STORE, PLACE_PROFILE}) {
            SCOPED_TRACE(std::string(sp.pszName) + " in the " + PlaceName(e) + ": " + strText);
            std::string strWanted;
            if (sp.file) {
                strWanted = "sqlite:" + sp.file(strDir, e == PLACE_PROFILE ? strProf : strRun);
            } else {
                tvrec::RECORDS_LOCATION loc;
                ASSERT_TRUE(tvrec::ParseRecordsLocation(strText, "", loc, strError));
                strWanted = tvrec::ShownLocation(loc);
                EXPECT_TRUE(Has(strWanted, strDbName) && Has(strWanted, strSocket)) << strWanted;
            }
            std::string strErr;
            EXPECT_EQ(Opened(e, strText, strRun, strProf, strErr), strWanted);
            EXPECT_FALSE(Has(strErr, SECRET)) << strErr;
            // A password on the command line, and only there, draws the warning.
            EXPECT_EQ(Has(strErr, "~/.pgpass"), e == PLACE_ARGUMENT && !sp.file) << strErr;
        }
    }
    // Only the station made files; nothing anywhere is named after a connection or password.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
        const std::string strName = entry.path().filename().string();
        EXPECT_FALSE(Has(strName, SECRET) || Has(strName, "host=") || Has(strName, "dbname="))
            << entry.path();
    }
    EXPECT_TRUE(fs::exists(strProf + "/rel.db"));
    EXPECT_FALSE(fs::exists(strRun + "/rel.db")) << "a reading command made a file";
}

}  // namespace
