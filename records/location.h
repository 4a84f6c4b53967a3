// Where the production records are: the one reader of a records location, whether it comes
// from --records, TVANE_RECORDS, the settings store or a station profile. The spellings:
//
//   postgresql://... or postgres://...     a PostgreSQL connection URL (libpq's forms)
//   host=... dbname=...                    libpq's keyword form: a first word followed by '='
//   sqlite:PATH, sqlite:///ABSOLUTE/PATH   an SQLite file
//   PATH                                   an SQLite file; relative to the folder given (a
//                                          profile's folder), else to the current one; "~/" is
//                                          the home folder
//
// Any other "SCHEME://" is refused: taken for a path it would make folders named after a URL.
#pragma once

#include <string>

namespace tvrec {

// The kinds of store, as the opener's table names them.
constexpr const char* RECORDS_SQLITE = "sqlite";
constexpr const char* RECORDS_POSTGRESQL = "postgresql";

struct RECORDS_LOCATION {
    std::string strKind;    // RECORDS_SQLITE, RECORDS_POSTGRESQL, ...
    std::string strTarget;  // SQLite: the file's absolute path; PostgreSQL: libpq's text as given

    // The text that names this location again ("sqlite:/srv/records.db", or the connection
    // text): what a profile keeps once its relative path is resolved.
    std::string Text() const;
};

// Reads a location; strBaseDir is the folder a relative path is taken from (empty: the current
// folder). False with strError (what is wrong, for the caller to say where) when the text names
// no store.
bool ParseRecordsLocation(const std::string& strText, const std::string& strBaseDir,
                          RECORDS_LOCATION& loc, std::string& strError);

// The location as messages show it, never with a password: "sqlite:/srv/records.db", or for
// PostgreSQL the connection rebuilt from libpq's parsed options with every password left out.
std::string ShownLocation(const RECORDS_LOCATION& loc);

// Whether the location holds a password (a PostgreSQL password or SSL key passphrase in it).
bool LocationHasPassword(const RECORDS_LOCATION& loc);

// The default SQLite file: $XDG_DATA_HOME/tvane/records.db, else ~/.local/share/tvane/records.db.
std::string DefaultRecordsFile();

}  // namespace tvrec
