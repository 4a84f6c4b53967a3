/*
 * Reads a station's JSON profile, checks it and fills a STATION_PROFILE from it. LoadProfile reads
 * the file and parses it, ProfileFromJson checks the fields, and a CChecker carries the profile's
 * folder and the caller's list of errors through the checks. Each problem is added to that list
 * under the field's path, such as "sn.first", and checking goes on, so one run can report many.
 * The caller's profile is replaced only when the list has not grown. The table in Objects decides
 * which field names are known.
 */
#include "station/profile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "configtext.h"
#include "firmware/prog.h"
#include "nearest.h"
#include "ops/serialnumber.h"
#include "records/location.h"
#include "sha256.h"

namespace tvcli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// In bytes, and compared with the file's size before its text is read into memory.
constexpr std::uintmax_t MAX_PROFILE_FILE = 256 * 1024;
constexpr std::uintmax_t MAX_CONFIG_FILE = 64 * 1024;
constexpr std::size_t MAX_STATION_NAME = 64;
constexpr std::size_t MAX_RECORDS_TEXT = 4096;
// Numbers beyond this could not fit the serial field with any prefix.
constexpr long long MAX_SERIAL_NUMBER = 999999;

// The same names are spelled out in the message for an unknown step in ProfileFromJson; a step
// added here must be added there too.
const char* const TEST_STEPS[] = {"wifi", "lan", "tcp", "finish"};

// The fields of each object, by path; "" is the top.
const std::vector<std::pair<std::string, std::vector<std::string>>>& Objects() {
    // Both CChecker::Object and ProfileFieldPaths read this table, so a field that ProfileFromJson
    // handles but that is not listed here is still refused as unknown. The contents of "config"
    // have no entry because ConfigFromJson judges them, not Object.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> a = {
        {"",
         {"station", "firmware", "config", "config_file", "sn", "test", "verify", "records",
          "batch", "label"}},
        {"firmware", {"image", "version"}},
        {"sn", {"prefix", "first", "last", "warn_below"}},
        {"label", {"width_mm", "height_mm", "fields", "printer", "folder", "zpl"}},
        {"test", {"steps"}},
    };
    return a;
}

// Join("", "sn") is "sn" and Join("sn", "first") is "sn.first": the form used in error messages
// and in ProfileFieldPaths.
std::string Join(const std::string& strPath, const std::string& strKey) {
    return strPath.empty() ? strKey : strPath + "." + strKey;
}

// What is wrong is collected for every field; nothing stops at the first problem.
class CChecker {
public:
    // The folder is copied but the error list is held by reference, so the list must outlive the
    // checker.
    CChecker(const std::string& strDir, std::vector<std::string>& astrErrors)
        : m_strDir(strDir), m_astrErrors(astrErrors) {}

    void Fail(const std::string& strPath, const std::string& strWhat) {
        m_astrErrors.push_back(strPath + ": " + strWhat);
    }

    // An object whose every key must be one of its known fields.
    bool Object(const json& j, const std::string& strPath) {
        // False means either not an object or an object with unknown fields. Callers therefore
        // test is_object() as well: with a misspelt field the known ones are still checked, while
        // a value of another type has nothing to look into.
        if (!j.is_object()) {
            Fail(strPath.empty() ? "(profile)" : strPath, "must be an object");
            return false;
        }
        std::vector<std::string> astrKnown;
        for (const auto& [strObject, astrFields] : Objects()) {
            if (strObject == strPath) {
                astrKnown = astrFields;
            }
        }
        bool bOk = true;
        for (const auto& item : j.items()) {
            if (std::find(astrKnown.begin(), astrKnown.end(), item.key()) == astrKnown.end()) {
                Fail(Join(strPath, item.key()),
                     "unknown field" + DidYouMean(item.key(), astrKnown));
                bOk = false;
            }
        }
        return bOk;
    }

    // The pointer leads into j and is good only while j lives unchanged. A field given as null is
    // present, so it is returned and then fails the type check of whoever reads it.
    const json* Field(const json& j, const std::string& strPath, const char* pszKey,
                      bool bRequired) {
        if (!j.is_object() || !j.contains(pszKey)) {
            if (bRequired) {
                Fail(Join(strPath, pszKey), "is required");
            }
            return nullptr;
        }
        return &j[pszKey];
    }

    // A null pointer fails without a message, because Field has already reported the field if it
    // was required. This lets calls be nested as Text(Field(...)). On failure str keeps its value.
    bool Text(const json* p, const std::string& strPath, std::string& str) {
        if (!p) {
            return false;
        }
        if (!p->is_string()) {
            Fail(strPath, "must be a string");
            return false;
        }
        str = p->get<std::string>();
        return true;
    }

    // Null is handled as in Text. A number written with a fraction, such as 5.0, is refused, as
    // the parser does not store it as an integer.
    bool Integer(const json* p, const std::string& strPath, long long& n) {
        if (!p) {
            return false;
        }
        if (!p->is_number_integer()) {
            Fail(strPath, "must be an integer");
            return false;
        }
        // The parser stores non-negative integers as unsigned. One past the limit becomes 1000000,
        // which the callers' range checks still refuse; converted directly, 18446744073709551615
        // would turn into -1.
        if (p->is_number_unsigned() && p->get<unsigned long long>() > MAX_SERIAL_NUMBER) {
            n = MAX_SERIAL_NUMBER + 1;
            return true;
        }
        n = p->get<long long>();
        return true;
    }

    // A path relative to the profile's folder.
    const std::string& Dir() const { return m_strDir; }
    // Normalised as text only, without looking at the disk: "../fw/a.bin" in a profile from
    // /srv/line1 becomes /srv/fw/a.bin. With an empty folder a relative path stays relative to the
    // working directory.
    std::string Path(const std::string& str) const {
        fs::path p(str);
        return p.is_absolute() || m_strDir.empty()
                   ? p.lexically_normal().string()
                   : (fs::path(m_strDir) / p).lexically_normal().string();
    }

    // A regular file no larger than nMax bytes, not empty; its size, or -1 with the failure said.
    std::int64_t FileSize(const std::string& strPath, const std::string& strFile,
                          std::uintmax_t nMax) {
        // The error_code overloads keep a file system error from throwing, so it ends as a message
        // like any other problem.
        std::error_code ec;
        if (!fs::exists(strFile, ec)) {
            Fail(strPath, "no such file: " + strFile);
            return -1;
        }
        if (!fs::is_regular_file(strFile, ec)) {
            Fail(strPath, "not a regular file: " + strFile);
            return -1;
        }
        const std::uintmax_t nSize = fs::file_size(strFile, ec);
        // The file is opened as well because its size can be had without the right to read it.
        if (ec || !std::ifstream(strFile, std::ios::binary)) {
            Fail(strPath, "cannot read " + strFile);
            return -1;
        }
        if (nSize == 0) {
            Fail(strPath, strFile + " is empty");
            return -1;
        }
        if (nSize > nMax) {
            Fail(strPath, strFile + " is too large (" + std::to_string(nSize) + " bytes)");
            return -1;
        }
        return static_cast<std::int64_t>(nSize);
    }

private:
    std::string m_strDir;
    std::vector<std::string>& m_astrErrors;
};

// Binary, so that the text holds the file's bytes with no line ends translated; LoadProfile takes
// its digest from this text.
bool ReadText(const std::string& strFile, std::string& str) {
    std::ifstream f(strFile, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    str = ss.str();
    return static_cast<bool>(f) || f.eof();
}

// "MAJOR.MINOR", each 0..255, digits only.
bool ParseVersion(const std::string& str, int& nMajor, int& nMinor) {
    // One to three digits are required on each side of the dot, which also keeps the sums below
    // small. "1.10" gives 1 and 10; "1." and "1.2000" are refused here, "1.2.3" at its second dot,
    // "256.0" by the range check. The outputs are written only on success.
    const std::size_t nDot = str.find('.');
    if (nDot == std::string::npos || nDot == 0 || nDot + 1 >= str.size() || nDot > 3 ||
        str.size() - nDot - 1 > 3) {
        return false;
    }
    int an[2] = {0, 0};
    int k = 0;
    for (std::size_t i = 0; i < str.size(); ++i) {
        if (i == nDot) {
            k = 1;
        } else if (str[i] >= '0' && str[i] <= '9') {
            an[k] = an[k] * 10 + (str[i] - '0');
        } else {
            return false;
        }
    }
    if (an[0] > 255 || an[1] > 255) {
        return false;
    }
    nMajor = an[0];
    nMinor = an[1];
    return true;
}

void CheckConfigObject(CChecker& c, const json& j, const std::string& strPath,
                       STATION_PROFILE& prof, bool& bOk) {
    std::vector<std::string> astrErrors;
    // ConfigFromJson takes the ordered kind of JSON, so the value is converted by way of its text.
    // The keys arrive sorted by name, as nlohmann::json keeps them, not in the order of the file.
    const nlohmann::ordered_json jOrdered = nlohmann::ordered_json::parse(j.dump());
    if (!ConfigFromJson(jOrdered, prof.cfg, astrErrors)) {
        for (const std::string& str : astrErrors) {
            c.Fail(strPath, str);
        }
        bOk = false;
    }
}

// The label's size, fields and destination.
void CheckLabel(CChecker& c, const json& j, LABEL_PROFILE& label) {
    // Gives up only when the value is no object at all; unknown fields have been reported and the
    // rest is still checked.
    if (!c.Object(j, "label") && !j.is_object()) {
        return;
    }
    label.bLabel = true;
    const std::vector<std::string> astrNames = tvlabel::LabelFieldNames();
    // Without "fields" the label carries every known field, in the order LabelFieldNames gives.
    label.astrFields = astrNames;
    // Both sizes go through the same check, each with a pointer to its place in the label. A size
    // that is missing or refused leaves the label's default there.
    for (const auto& [pszKey, pd] :
         {std::pair<const char*, double*>{"width_mm", &label.dWidthMm},
          std::pair<const char*, double*>{"height_mm", &label.dHeightMm}}) {
        const std::string strPath = std::string("label.") + pszKey;
        if (const json* p = c.Field(j, "label", pszKey, false)) {
            if (!p->is_number() || p->get<double>() < tvlabel::LABEL_MIN_MM ||
                p->get<double>() > tvlabel::LABEL_MAX_MM) {
                c.Fail(strPath, "must be a number of millimetres from " +
                                    std::to_string(int(tvlabel::LABEL_MIN_MM)) + " to " +
                                    std::to_string(int(tvlabel::LABEL_MAX_MM)));
            } else {
                *pd = p->get<double>();
            }
        }
    }
    if (const json* p = c.Field(j, "label", "fields", false)) {
        if (!p->is_array() || p->empty()) {
            c.Fail("label.fields", "must be an array of field names");
        } else {
            // A given list replaces the default instead of adding to it, and its order is kept.
            // Clearing first also matters for the check for repeats below, which would otherwise
            // find every name already present.
            label.astrFields.clear();
            for (std::size_t i = 0; i < p->size(); ++i) {
                const std::string strPath = "label.fields[" + std::to_string(i) + "]";
                const json& f = (*p)[i];
                const std::string str = f.is_string() ? f.get<std::string>() : "";
                if (std::find(astrNames.begin(), astrNames.end(), str) == astrNames.end()) {
                    std::string strList;
                    for (const std::string& strName : astrNames) {
                        strList += (strList.empty() ? "" : ", ") + strName;
                    }
                    c.Fail(strPath, "'" + str + "' is not a label field (" + strList + ")" +
                                        DidYouMean(str, astrNames));
                } else if (std::find(label.astrFields.begin(), label.astrFields.end(), str) !=
                           label.astrFields.end()) {
                    c.Fail(strPath, "'" + str + "' is given twice");
                } else {
                    label.astrFields.push_back(str);
                }
            }
        }
    }
    if (c.Text(c.Field(j, "label", "printer", false), "label.printer", label.strPrinter) &&
        !IsPrinterName(label.strPrinter)) {
        c.Fail("label.printer",
               "must be a printer's name: 1 to 64 characters, no space, '/', '#' or '\\', "
               "no '-' first");
    }
    if (c.Text(c.Field(j, "label", "folder", false), "label.folder", label.strFolder)) {
        // Tested before the path is resolved, since joining an empty text to the profile's folder
        // would yield that folder itself.
        if (label.strFolder.empty()) {
            c.Fail("label.folder", "must be a folder's path");
        } else {
            label.strFolder = c.Path(label.strFolder);
        }
    }
    if (const json* p = c.Field(j, "label", "zpl", false)) {
        if (!p->is_boolean()) {
            c.Fail("label.zpl", "must be true or false");
        } else {
            label.bZpl = p->get<bool>();
        }
    }
}

}  // namespace

// The length is counted in bytes, so a name with accented UTF-8 letters may hold fewer than 64
// characters. The cast to unsigned keeps bytes from 0x80 up from counting as negative, and so as
// control characters, where char is signed.
bool IsBatchName(const std::string& str) {
    return !str.empty() && str.size() <= MAX_STATION_NAME &&
           std::none_of(str.begin(), str.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The number is not padded: prefix "A" gives "A9" and then "A10", so the texts grow longer along a
// range.
std::string SerialNumberText(const tvrec::SERIAL_RANGE& range, long long nNumber) {
    return range.strPrefix + std::to_string(nNumber);
}

bool ProfileFromJson(const json& j, const std::string& strDir, STATION_PROFILE& profOut,
                     std::vector<std::string>& astrErrors) {
    // The list may already hold problems from the caller, so success is judged by growth and not
    // by emptiness.
    const std::size_t nBefore = astrErrors.size();
    CChecker c(strDir, astrErrors);
    STATION_PROFILE prof;
    // Set before any field is read, so a profile without a configuration still carries the initial
    // one; bConfig tells whether one was given.
    prof.cfg = InitialDeviceConfig();
    if (!c.Object(j, "") && !j.is_object()) {
        return false;
    }

    if (c.Text(c.Field(j, "", "station", true), "station", prof.strStation)) {
        if (prof.strStation.empty() || prof.strStation.size() > MAX_STATION_NAME) {
            c.Fail("station", "must be 1 to " + std::to_string(MAX_STATION_NAME) + " characters");
        } else if (std::any_of(prof.strStation.begin(), prof.strStation.end(),
                               [](char ch) { return static_cast<unsigned char>(ch) < 0x20; })) {
            c.Fail("station", "must not hold control characters");
        }
    }

    if (const json* pFw = c.Field(j, "", "firmware", false)) {
        if (c.Object(*pFw, "firmware") || pFw->is_object()) {
            prof.bFirmware = true;
            std::string strImage;
            if (c.Text(c.Field(*pFw, "firmware", "image", true), "firmware.image", strImage)) {
                prof.strImage = c.Path(strImage);
                // The returned size is not needed: a failure is already in the list and makes the
                // whole profile fail at the end.
                c.FileSize("firmware.image", prof.strImage, CProg::MAX_IMAGE_SIZE);
            }
            std::string strVersion;
            if (c.Text(c.Field(*pFw, "firmware", "version", true), "firmware.version",
                       strVersion) &&
                !ParseVersion(strVersion, prof.nVerMajor, prof.nVerMinor)) {
                c.Fail("firmware.version", "must be MAJOR.MINOR, each 0 to 255 (\"1.3\")");
            }
        }
    }

    const json* pConfig = c.Field(j, "", "config", false);
    const json* pConfigFile = c.Field(j, "", "config_file", false);
    bool bConfigOk = true;
    // With both given neither is read, so the only message is about the conflict.
    if (pConfig && pConfigFile) {
        c.Fail("config_file", "config and config_file exclude each other");
    } else if (pConfig) {
        prof.bConfig = true;
        if (!pConfig->is_object()) {
            c.Fail("config", "must be an object (as tvane config export writes it)");
        } else {
            CheckConfigObject(c, *pConfig, "config", prof, bConfigOk);
        }
    } else if (std::string strFile; c.Text(pConfigFile, "config_file", strFile)) {
        prof.bConfig = true;
        strFile = c.Path(strFile);
        // FileSize returns -1 after reporting a failure and refuses empty files, so a positive
        // size means there is something to parse.
        if (c.FileSize("config_file", strFile, MAX_CONFIG_FILE) > 0) {
            std::string strText;
            json jFile;
            if (!ReadText(strFile, strText) ||
                (jFile = json::parse(strText, nullptr, false)).is_discarded()) {
                c.Fail("config_file", strFile + " is not valid JSON");
            } else if (!jFile.is_object()) {
                c.Fail("config_file", strFile + " must hold an object");
            } else {
                CheckConfigObject(c, jFile, "config_file", prof, bConfigOk);
            }
        }
    }

    if (const json* pSn = c.Field(j, "", "sn", false)) {
        if (c.Object(*pSn, "sn") || pSn->is_object()) {
            prof.bSerial = true;
            if (const json* pPrefix = c.Field(*pSn, "sn", "prefix", false)) {
                c.Text(pPrefix, "sn.prefix", prof.range.strPrefix);
            }
            // These start below the valid range, but the checks go by bFirst and bLast, which are
            // false for a missing or mistyped number. That way a single mistake does not also
            // bring a message about the order of the two.
            long long nFirst = -1;
            long long nLast = -1;
            const bool bFirst = c.Integer(c.Field(*pSn, "sn", "first", true), "sn.first", nFirst);
            const bool bLast = c.Integer(c.Field(*pSn, "sn", "last", true), "sn.last", nLast);
            if (bFirst && nFirst < 0) {
                c.Fail("sn.first", "must be an integer ≥ 0");
            } else if (bFirst && bLast && nFirst > nLast) {
                c.Fail("sn.first", "must be an integer ≤ sn.last");
            } else if (bFirst && bLast) {
                prof.range.nFirst = nFirst;
                prof.range.nLast = nLast;
                // The longest number of the range decides whether every one fits the device.
                const std::string strLongest = SerialNumberText(prof.range, nLast);
                // Only the verdict of SerialFromText matters here; the converted bytes are
                // dropped. As numbers have no padding, a last number that fits means that every
                // smaller one fits too.
                unsigned char sn[7];
                std::string strWhy;
                // Counted in the device's characters (Windows-1252), not in UTF-8 bytes.
                if (nLast > MAX_SERIAL_NUMBER || !SerialFromText(strLongest, sn, strWhy)) {
                    c.Fail("sn.last",
                           "the serial number '" + strLongest + "' would be longer than the " +
                               std::to_string(SERIAL_MAX_CHARS) +
                               " characters the device stores (prefix and number together)");
                }
            }
            if (const json* pWarn = c.Field(*pSn, "sn", "warn_below", false)) {
                long long nWarn = -1;
                if (c.Integer(pWarn, "sn.warn_below", nWarn) &&
                    (nWarn < 0 || nWarn > MAX_SERIAL_NUMBER + 1)) {
                    c.Fail("sn.warn_below", "must be an integer ≥ 0");
                } else {
                    // Also reached when the value was no integer and nWarn is still -1. That does
                    // no harm, because the recorded error keeps prof from being handed out.
                    prof.nWarnBelow = nWarn;
                }
            } else if (bFirst && bLast && nFirst <= nLast) {
                // One tenth of the range, at least one number.
                prof.nWarnBelow = std::max(1LL, (nLast - nFirst + 1) / 10);
            }
            // The prefix is also tried alone, so that one the device cannot store is named even
            // when first or last is missing or wrong. No prefix at all is allowed.
            if (!prof.range.strPrefix.empty()) {
                unsigned char sn[7];
                std::string strWhy;
                if (!SerialFromText(prof.range.strPrefix, sn, strWhy)) {
                    c.Fail("sn.prefix",
                           "must be characters the device can store (Windows-1252), "
                           "at most " +
                               std::to_string(SERIAL_MAX_CHARS - 1));
                }
            }
        }
    }

    if (const json* pTest = c.Field(j, "", "test", false)) {
        if (c.Object(*pTest, "test") || pTest->is_object()) {
            const json* pSteps = c.Field(*pTest, "test", "steps", true);
            if (pSteps && !pSteps->is_array()) {
                c.Fail("test.steps", "must be an array of step names");
            } else if (pSteps) {
                // Steps are kept in the order given, and one named twice is kept twice, unlike a
                // label field. A wrong entry is reported by its index, as in "test.steps[1]", and
                // the others are still checked. An empty array is accepted.
                std::vector<std::string> astrNames(std::begin(TEST_STEPS), std::end(TEST_STEPS));
                for (std::size_t i = 0; i < pSteps->size(); ++i) {
                    const std::string strPath = "test.steps[" + std::to_string(i) + "]";
                    const json& step = (*pSteps)[i];
                    if (!step.is_string()) {
                        c.Fail(strPath, "must be a string");
                        continue;
                    }
                    const std::string str = step.get<std::string>();
                    if (std::find(astrNames.begin(), astrNames.end(), str) == astrNames.end()) {
                        c.Fail(strPath, "'" + str +
                                            "' is not a test step (wifi, lan, tcp, finish)" +
                                            DidYouMean(str, astrNames));
                    } else {
                        prof.astrTests.push_back(str);
                    }
                }
            }
        }
    }

    if (const json* pVerify = c.Field(j, "", "verify", false)) {
        if (!pVerify->is_boolean()) {
            c.Fail("verify", "must be true or false");
        } else {
            prof.bVerify = pVerify->get<bool>();
        }
    }
    if (c.Text(c.Field(j, "", "records", false), "records", prof.strRecords)) {
        // A file, like the profile's other files, from the profile's folder: a station started
        // elsewhere must not open another database and hand out the range again.
        tvrec::RECORDS_LOCATION loc;
        std::string strWhy;
        if (prof.strRecords.empty() || prof.strRecords.size() > MAX_RECORDS_TEXT) {
            c.Fail("records", "must be a store: sqlite:PATH, a path, or postgresql://...");
        } else if (!tvrec::ParseRecordsLocation(prof.strRecords, c.Dir(), loc, strWhy)) {
            c.Fail("records", strWhy);
        } else {
            // The parsed location's own text replaces the profile's wording.
            prof.strRecords = loc.Text();
        }
    }

    if (c.Text(c.Field(j, "", "batch", false), "batch", prof.strBatch) &&
        !IsBatchName(prof.strBatch)) {
        c.Fail("batch", "must be 1 to 64 characters, no control characters");
    }
    if (const json* pLabel = c.Field(j, "", "label", false)) {
        CheckLabel(c, *pLabel, prof.label);
    }

    // Every Fail since the start counts, whichever helper made it. Up to here only the local prof
    // was filled, so on failure the caller's profile is as it was.
    if (astrErrors.size() != nBefore) {
        return false;
    }
    profOut = std::move(prof);
    return true;
}

bool LoadProfile(const std::string& strPath, STATION_PROFILE& prof,
                 std::vector<std::string>& astrErrors) {
    std::error_code ec;
    if (!fs::is_regular_file(strPath, ec)) {
        astrErrors.push_back(strPath + ": not a readable file");
        return false;
    }
    // If the size cannot be read, file_size returns the largest value of its type, so the file is
    // refused here as well.
    if (fs::file_size(strPath, ec) > MAX_PROFILE_FILE) {
        astrErrors.push_back(strPath + ": too large for a profile");
        return false;
    }
    std::string strText;
    if (!ReadText(strPath, strText)) {
        astrErrors.push_back(strPath + ": cannot be read");
        return false;
    }
    json j = json::parse(strText, nullptr, false);
    if (j.is_discarded()) {
        // Where the text goes wrong, from the parser's own message.
        try {
            // The first parse reports failure without throwing but gives no reason. This one, of
            // the same text, throws, and the exception's message tells the position.
            j = json::parse(strText);
        } catch (const json::parse_error& e) {
            astrErrors.push_back(strPath + ": not valid JSON: " + e.what());
            return false;
        }
        astrErrors.push_back(strPath + ": not valid JSON");
        return false;
    }
    // Made absolute first because the parent of a bare "line1.json" is empty. With the full
    // folder, the paths resolved from it do not depend on a later change of working directory.
    const std::string strDir = fs::absolute(fs::path(strPath), ec).parent_path().string();
    if (!ProfileFromJson(j, strDir, prof, astrErrors)) {
        return false;
    }
    // Taken from the very text that was parsed, not from a second reading of the file. It must
    // come after ProfileFromJson, which replaces prof as a whole. The files a profile names, such
    // as its image, are not part of this digest.
    prof.strSha256 = Sha256Hex(strText);
    return true;
}

// Follows the table's order: the top fields first, "firmware" among them, then "firmware.image"
// and the other nested ones.
std::vector<std::string> ProfileFieldPaths() {
    std::vector<std::string> a;
    for (const auto& [strObject, astrFields] : Objects()) {
        for (const std::string& str : astrFields) {
            a.push_back(Join(strObject, str));
        }
    }
    return a;
}

}  // namespace tvcli
