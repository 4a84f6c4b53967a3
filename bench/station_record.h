// The record a station makes of a passed unit, as the records benchmarks fill their stores from:
// both identities, the configuration written, the audit fields. Each benchmark adds the steps
// it measures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "device/deviceconfig.h"
#include "records/recordstore.h"
#include "records/unitjson.h"

inline tvrec::UNIT_RECORD PassedStationRecord(const std::string& strBatch, int64_t nStartMs) {
    IDENTITY id{};
    std::strcpy(id.aszInfo[0], "T-Vane");
    std::strcpy(id.szInfoLong, "T-Vane RS232 to Ethernet and Wi-Fi gateway");
    id.nVerMajor = 1;
    id.nVerMinor = 4;
    tvrec::UNIT_RECORD rec;
    rec.strStation = "bench-1";
    rec.strHost = "line-pc-1";
    rec.strOperator = "anna";
    rec.strBatch = strBatch;
    rec.strTvaneVersion = "1.1.0";
    rec.strPort = "COM3 (/dev/ttyUSB0)";
    rec.strIdentityBefore = tvcli::RecordIdentityJson("COM3 (/dev/ttyUSB0)", "", id).dump();
    rec.strIdentityAfter = tvcli::RecordIdentityJson("COM3 (/dev/ttyUSB0)", "TV100000", id).dump();
    rec.strInfo = R"(["T-Vane","","","","","",""])";
    rec.strInfoLong = "T-Vane RS232 to Ethernet and Wi-Fi gateway";
    rec.strFirmwareBefore = "1.2";
    rec.strFirmwareAfter = "1.4";
    rec.strConfig = tvcli::RecordConfigJson(InitialDeviceConfig()).dump();
    rec.nImageSize = 16384;
    rec.strImageSha256 = std::string(64, 'a');
    rec.strProfileSha256 = std::string(64, 'b');
    rec.strStep = "verify";
    rec.strResult = "passed";
    rec.strSerial = "TV100000";
    rec.nStartMs = nStartMs;
    rec.nEndMs = nStartMs + 9000;
    return rec;
}
