// The T-Vane's command codes, the time each answer may take to start and the lengths it may
// have, and the results of the command object's requests.
#pragma once

#include "device/wifiscanentry.h"

// Results of every CTVaneCmd request.
enum CR_RESULT {
    CR_OK = 0,           // acknowledged; answer data taken over
    CR_NAK = 2,          // refused; the code is in m_nLastNak
    CR_OPEN_FAILED = 3,  // Open only: the link could not be opened or the old one not closed
    CR_FAILED = 4,       // no valid answer, wrong answer length, link not open, Init failed
};

// First byte of every request.
enum CMD_CODE : unsigned char {
    CMD_NOP = 0x00,
    CMD_IDENTIFY = 0x01,
    CMD_APPLY = 0x02,
    CMD_SET_SN = 0x03,
    CMD_GET_SN = 0x04,
    CMD_LINK_STATUS = 0x05,
    CMD_WRITE_CONFIG = 0x10,
    CMD_READ_CONFIG = 0x11,
    CMD_DEFAULT_CONFIG = 0x12,
    CMD_WIFI_SCAN = 0x20,
    CMD_WIFI_SCAN_COUNT = 0x21,
    CMD_WIFI_SCAN_ENTRY = 0x22,
    CMD_PROG_ENTER = 0xA0,
    CMD_PROG_BLOCK = 0xA1,
    CMD_PROG_RESET = 0xA2,
};

// Answer time-outs in ms: the time within which the start of the answer must arrive.
constexpr int CMD_TIMEOUT_SHORT = 200;
constexpr int CMD_TIMEOUT_LONG = 1500;

// Fixed answer and request sizes.
constexpr int CMD_IDENTIFY_ANSWER_LEN = 177;
constexpr int CMD_SN_LEN = 7;
constexpr int CMD_LINK_STATUS_ANSWER_LEN = 5;
constexpr int CMD_SCAN_COUNT_ANSWER_LEN = 1;
// A configuration answer with every text empty, and with every text at its longest.
constexpr int CMD_CONFIG_ANSWER_MIN = 34;
constexpr int CMD_CONFIG_ANSWER_MAX = 162;

// A command's facts: its name, the time its answer may take to start, and the answers it may
// have. An answer is from nAnswerMin to nAnswerMax bytes long (the same for a fixed length);
// where its own bytes say how long it is (pfnAnswerLength, given the n bytes), it must be that
// long too. An answer that breaks these rules belongs to another request.
struct CMD_INFO {
    CMD_CODE nCode;
    const char* pszName;
    int nAnswerTimeOut;
    int nAnswerMin;
    int nAnswerMax;
    int (*pfnAnswerLength)(const unsigned char* p, int n);
};

inline constexpr CMD_INFO g_aCmdTable[] = {
    {CMD_NOP, "CMD_NOP", CMD_TIMEOUT_SHORT, 0, 0, nullptr},
    {CMD_IDENTIFY, "CMD_IDENTIFY", CMD_TIMEOUT_SHORT, CMD_IDENTIFY_ANSWER_LEN,
     CMD_IDENTIFY_ANSWER_LEN, nullptr},
    {CMD_APPLY, "CMD_APPLY", CMD_TIMEOUT_LONG, 0, 0, nullptr},
    {CMD_SET_SN, "CMD_SET_SN", CMD_TIMEOUT_LONG, 0, 0, nullptr},
    {CMD_GET_SN, "CMD_GET_SN", CMD_TIMEOUT_LONG, CMD_SN_LEN, CMD_SN_LEN, nullptr},
    {CMD_LINK_STATUS, "CMD_LINK_STATUS", CMD_TIMEOUT_LONG, CMD_LINK_STATUS_ANSWER_LEN,
     CMD_LINK_STATUS_ANSWER_LEN, nullptr},
    {CMD_WRITE_CONFIG, "CMD_WRITE_CONFIG", CMD_TIMEOUT_LONG, 0, 0, nullptr},
    {CMD_READ_CONFIG, "CMD_READ_CONFIG", CMD_TIMEOUT_LONG, CMD_CONFIG_ANSWER_MIN,
     CMD_CONFIG_ANSWER_MAX, nullptr},
    {CMD_DEFAULT_CONFIG, "CMD_DEFAULT_CONFIG", CMD_TIMEOUT_LONG, 0, 0, nullptr},
    {CMD_WIFI_SCAN, "CMD_WIFI_SCAN", CMD_TIMEOUT_LONG, 0, 0, nullptr},
    {CMD_WIFI_SCAN_COUNT, "CMD_WIFI_SCAN_COUNT", CMD_TIMEOUT_LONG, CMD_SCAN_COUNT_ANSWER_LEN,
     CMD_SCAN_COUNT_ANSWER_LEN, nullptr},
    {CMD_WIFI_SCAN_ENTRY, "CMD_WIFI_SCAN_ENTRY", CMD_TIMEOUT_LONG, WIFI_ENTRY_ANSWER_MIN,
     WIFI_ENTRY_ANSWER_MAX, ScanEntryLength},
    {CMD_PROG_ENTER, "CMD_PROG_ENTER", CMD_TIMEOUT_LONG, 0, 0, nullptr},
    {CMD_PROG_BLOCK, "CMD_PROG_BLOCK", CMD_TIMEOUT_LONG, 0, 0, nullptr},
    {CMD_PROG_RESET, "CMD_PROG_RESET", CMD_TIMEOUT_LONG, 0, 0, nullptr},
};

// The entry of a command code; null for a code the device does not know.
constexpr const CMD_INFO* CmdInfo(unsigned char nCode) {
    for (const CMD_INFO& info : g_aCmdTable) {
        if (info.nCode == nCode) {
            return &info;
        }
    }
    return nullptr;
}

// Answer time-out of a command; the long one for a code not in the table.
constexpr int CmdAnswerTimeOut(unsigned char nCode) {
    const CMD_INFO* pInfo = CmdInfo(nCode);
    return pInfo ? pInfo->nAnswerTimeOut : CMD_TIMEOUT_LONG;
}

// Whether the n bytes at p can be the answer to nCode by the table's rules; an answer to a code
// outside the table may have any length.
inline bool CmdAnswerFits(unsigned char nCode, const unsigned char* p, int n) {
    const CMD_INFO* pInfo = CmdInfo(nCode);
    if (!pInfo) {
        return n >= 0;
    }
    if (n < pInfo->nAnswerMin || n > pInfo->nAnswerMax) {
        return false;
    }
    return !pInfo->pfnAnswerLength || pInfo->pfnAnswerLength(p, n) == n;
}
