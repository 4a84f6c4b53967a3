// The provisioning profile of a production station: what every unit plugged at the bench gets
// (firmware, configuration, a serial number from a range, production test steps) and where its
// record goes. Read and checked as a whole before anything is sent to a device.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device/deviceconfig.h"
#include "labelout.h"
#include "records/recordstore.h"

namespace tvcli {

struct STATION_PROFILE {
    std::string strStation;  // "bench-1"
    bool bFirmware = false;
    std::string strImage;  // the image's path, made absolute against the profile's folder
    int nVerMajor = 0;     // the image's version: a device reporting another one is flashed
    int nVerMinor = 0;
    bool bConfig = false;
    DEVICE_CONFIG cfg{};
    bool bSerial = false;
    tvrec::SERIAL_RANGE range;
    long long nWarnBelow = 0;            // sn.warn_below: a warning once fewer numbers are left
    std::vector<std::string> astrTests;  // "wifi", "lan", "tcp", "finish", in order
    bool bVerify = true;
    std::string strRecords;  // where the records go (a location's Text()); empty: the default
    std::string strBatch;    // the work order every record names; --batch wins
    LABEL_PROFILE label;
    std::string strSha256;  // of the profile file as read
};

// Whether str may name a batch or an operator in a record: 1 to 64 characters, no control
// characters (a printer's name: IsPrinterName, labelout.h).
bool IsBatchName(const std::string& str);

// The longest serial number the device stores.
constexpr int SERIAL_MAX_CHARS = 6;

// Checks a parsed profile; strDir is the folder relative paths in it are taken from. Every
// problem goes to astrErrors as "PATH: what is wrong" ("sn.first: must be an integer ≤ sn.last");
// prof is filled only when there are none.
bool ProfileFromJson(const nlohmann::json& j, const std::string& strDir, STATION_PROFILE& prof,
                     std::vector<std::string>& astrErrors);

// Reads and checks a profile file.
bool LoadProfile(const std::string& strPath, STATION_PROFILE& prof,
                 std::vector<std::string>& astrErrors);

// Every field path the profile knows ("station", "firmware.image", "sn.prefix", ...): the same
// set as docs/station-profile.schema.json.
std::vector<std::string> ProfileFieldPaths();

// The serial number of a range's number nNumber: the prefix, then the number in decimal.
std::string SerialNumberText(const tvrec::SERIAL_RANGE& range, long long nNumber);

}  // namespace tvcli
