// The simulated T-Vane: its identity, serial number, configuration, network link, Wi-Fi scan and
// firmware programming, with the switches that make it misbehave on purpose. Thread-safe: the
// serving thread answers requests while a test reads and changes the state.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "devicecodec.h"
#include "ydstack/cliser.h"

namespace sim {

// Refuse a command with a code: nCount times, or always when nCount is negative.
struct SIM_NAK_RULE {
    unsigned char nCmd = 0;
    unsigned char nCode = PCS_NAK_NOT_ALLOWED;
    int nCount = -1;
};

// Acknowledge a command with an answer of nLen bytes: the real one cut, or padded with zeros.
struct SIM_LENGTH_RULE {
    unsigned char nCmd = 0;
    int nLen = 0;
};

// The device as it starts.
struct SIM_DEVICE {
    SIM_IDENTITY identity;
    SIM_SN sn = SerialFromText("SIM001");
    SIM_CONFIG defaults;  // also the stored and applied configuration at start
    bool bLinkUp = true;
    SIM_IP abDhcpIP{192, 168, 1, 100};  // address reported while the applied config uses DHCP
    std::vector<SIM_AP> aAccessPoints{{"T-Vane Lab", 6, -48, 3}, {"Workshop", 11, -71, 2}};
    int nScanTimeMs = 1500;
    std::string strFirmwarePath;  // where a programmed image goes; empty keeps it in memory only
    // The version the device reports after a reset that ended a programming run with at least
    // one block (the new firmware's); negative: the version stays as it is.
    int nFlashedMajor = -1;
    int nFlashedMinor = 0;
    int nIdentityLen = SIM_IDENTITY_LEN;
    std::vector<SIM_NAK_RULE> aNaks;
    std::vector<SIM_LENGTH_RULE> aLengths;
};

class CDeviceModel {
public:
    explicit CDeviceModel(const SIM_DEVICE& dev = SIM_DEVICE());
    CDeviceModel(const CDeviceModel&) = delete;
    CDeviceModel& operator=(const CDeviceModel&) = delete;
    ~CDeviceModel();

    // Answers one request: writes at most nTxSize answer bytes to pTx and their count to
    // *pnTxLen. Returns the answer type; a NAK carries its code as the one answer byte.
    PCS_RESP_TYPE Handle(unsigned char nCmd, const unsigned char* pRx, int nRxLen,
                         unsigned char* pTx, int nTxSize, int* pnTxLen);

    // True once after a reset request was answered; the port then goes away for a while.
    bool TakeResetRequest();

    // State, for tests and the program.
    SIM_IDENTITY GetIdentity() const;
    void SetIdentity(const SIM_IDENTITY& id);
    SIM_SN GetSerialNumber() const;
    void SetSerialNumber(const SIM_SN& sn);
    SIM_CONFIG GetStoredConfig() const;
    void SetStoredConfig(const SIM_CONFIG& cfg);
    SIM_CONFIG GetAppliedConfig() const;
    SIM_CONFIG GetDefaultConfig() const;
    void SetDefaultConfig(const SIM_CONFIG& cfg);
    void SetLink(bool bUp, const SIM_IP& abDhcpIP);
    void SetAccessPoints(const std::vector<SIM_AP>& aAps, int nScanTimeMs);

    // Command codes of every request the device acted on (repeats it recognised are not
    // listed), oldest first.
    std::vector<unsigned char> GetRequestLog() const;
    void ClearRequestLog();

    // Firmware programming.
    bool IsProgramming() const;
    BYTES GetFirmwareImage() const;  // the blocks received since the last enter
    std::string GetFirmwarePath() const;
    void SetFirmwarePath(const std::string& strPath);
    int GetResetCount() const;

    // Misbehaviour.
    void SetNak(unsigned char nCmd, unsigned char nCode, int nCount = -1);
    void ClearNaks();
    void SetIdentityLength(int nLen);
    // Answers of nCmd get nLen bytes from now on; a negative nLen restores the real length.
    void SetAnswerLength(unsigned char nCmd, int nLen);

private:
    PCS_RESP_TYPE Nak(unsigned char nCode, unsigned char* pTx, int nTxSize, int* pnTxLen);
    PCS_RESP_TYPE Ack(const BYTES& data, unsigned char* pTx, int nTxSize, int* pnTxLen);
    int ScanCountLocked() const;
    PCS_RESP_TYPE HandleLocked(unsigned char nCmd, const unsigned char* pRx, int nRxLen,
                               unsigned char* pTx, int nTxSize, int* pnTxLen);

    mutable std::mutex m_mutex;
    SIM_IDENTITY m_identity;
    SIM_SN m_sn;
    SIM_CONFIG m_stored;
    SIM_CONFIG m_applied;
    SIM_CONFIG m_defaults;
    bool m_bLinkUp;
    SIM_IP m_abDhcpIP;
    std::vector<SIM_AP> m_aAps;
    int m_nScanTimeMs;
    std::int64_t m_nScanStart = -1;  // ms on the model's clock; -1 before any scan
    std::vector<unsigned char> m_aLog;
    bool m_bProgramming = false;
    BYTES m_aImage;
    std::string m_strFirmwarePath;
    std::ofstream m_file;
    int m_nResets = 0;
    int m_nFlashedMajor;
    int m_nFlashedMinor;
    bool m_bResetPending = false;
    int m_nIdentityLen;
    std::vector<SIM_NAK_RULE> m_aNaks;
    std::vector<SIM_LENGTH_RULE> m_aLengths;
};

}  // namespace sim
