// The device command object: opens the link to a T-Vane, owns the CliSer client data link and
// the error handlers on it, and serialises every request of every thread with its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/commands.h"
#include "device/deviceconfig.h"
#include "device/wifiscanentry.h"
#include "platform/sync.h"

class CError;
class CCliSerCError;
class CCliSerCDataLinkLayer;
class CVDataLinkLayer;
class CVPhysicalLayer;
class CLinkTap;
struct LINK_SECRETS;

// Kinds of link.
enum LINK_KIND {
    LINK_SERIAL = 0,
    LINK_TCP = 1,
    // A physical layer handed over ready-made (OpenOn); closing it only destroys it.
    LINK_SUPPLIED = 2,
};

// Link descriptor, passed by value to Open.
struct LINK {
    int nKind;
    // Serial: the RS232_PORT value (COM1 = 0). TCP: the four octets of the IPv4 address in
    // memory order, the first (most significant) octet in the first byte.
    std::uint32_t nAddress;
    int nTcpPort;  // TCP only

    static LINK Serial(int nPort);
    static LINK Tcp(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                    int nTcpPort);
    // The four bytes of nAddress in memory order.
    void GetAddressBytes(unsigned char ab[4]) const;
    // TCP: the dotted address text of nAddress (at most 15 characters).
    void FormatAddress(char (&szOut)[16]) const;
};

class CTVaneCmd {
public:
    CTVaneCmd();
    CTVaneCmd(const CTVaneCmd&) = delete;
    CTVaneCmd& operator=(const CTVaneCmd&) = delete;
    virtual ~CTVaneCmd();

    // CR_OK, CR_OPEN_FAILED or CR_FAILED. An open link is closed first.
    int Open(LINK link);
    // Runs the link over a physical layer that is already open; takes ownership of it in every
    // case. nKind says how Close ends it (LINK_SUPPLIED: destroy only).
    int OpenOn(CVPhysicalLayer* pPhysical, int nKind = LINK_SUPPLIED);
    // 0 when the close succeeded; the link counts as closed either way.
    int Close();

    // Empties the line of answers to requests made before this link was opened (an earlier
    // process, or attempts that timed out): a no-operation request whose answer is awaited past
    // every older frame. CR_OK once its own answer came; CR_FAILED when none did.
    int Synchronise();

    int ReadIdentity(IDENTITY& id);
    int Apply();
    int WriteSerialNumber(const unsigned char sn[7]);
    int ReadSerialNumber(unsigned char sn[7]);
    int WriteConfig(const DEVICE_CONFIG& cfg);
    int ReadConfig(DEVICE_CONFIG& cfg);
    int DefaultConfig();
    int ScanWifi();
    // The scan's results, asked for after ScanWifi: how many access points the device has found
    // (0 while it has found none), and entry nIndex (0 to 255) of them. On failure the output
    // keeps what it held.
    int ReadScanCount(int& nCount);
    int ReadScanEntry(int nIndex, WIFI_AP& ap);

    // One request of any command under the lock, for callers that make requests of their own:
    // nData bytes of pData after the command byte; up to nAnswerSize answer bytes are copied to
    // pAnswer and the answer's length is stored in *pnAnswerLen (both may be null). nTimeOut -1
    // takes the command's own answer time-out. CR_OK, CR_NAK (code in m_nLastNak) or CR_FAILED.
    // An answer of a length the command's answer cannot have is CR_FAILED, nothing copied.
    int Request(unsigned char nCmd, const unsigned char* pData, int nData, unsigned char* pAnswer,
                int nAnswerSize, int* pnAnswerLen, int nTimeOut = -1);

    // A clock time (plat::ClockMs) by which every request ends, 0 for none: for a caller that
    // holds a deadline the user gave. An attempt's answer time-out is cut to the time left and
    // only the attempts that fit are made; once it has passed, a request fails at once.
    void SetDeadline(std::int64_t nClockMs);

    unsigned char m_nLastNak;
    CCliSerCDataLinkLayer* m_pCliSer;
    CVPhysicalLayer* m_pPhysical;
    CVDataLinkLayer* m_pLink;
    CCliSerCError* m_pLinkError;
    CError* m_pPhysError;
    int m_bOpen;
    LINK m_link;
    plat::CMutex m_mutex;
    std::int64_t m_nDeadline = 0;

private:
    // Steps shared by Open and OpenOn once a physical layer is open; the lock is held. With a
    // link trace set (device/linktrace.h) the data link runs over a tap of the layer.
    int Attach(CVPhysicalLayer* pPhysical, const LINK& link);
    // The link as a trace names it: "COM3", "tcp:127.0.0.1:5000".
    std::string LinkName() const;
    // Ends the physical link by its kind and destroys the layer; 0 when the close succeeded.
    static int ClosePhysical(CVPhysicalLayer* pPhysical, int nKind);
    // Serial: sequence numbers go on from where the last link on the port stopped, so that an
    // answer an earlier process left on the line never carries a number this one expects
    // (device/seqledger.h).
    void StartSequence();
    void SaveSequence();
    // Before a request: keeps the port's reservation ahead of the numbers it will use.
    void CheckSequence();
    // The request pattern; put appends the request data, take reads an acknowledged answer of
    // n bytes and returns the result. nTimeOut -1: the command's own answer time-out. pSecrets:
    // which bytes of the request hold a passphrase, for a trace (by default as the command's
    // code says).
    template <class PUT, class TAKE>
    int Transact(unsigned char nCmd, int nTimeOut, PUT put, TAKE take,
                 const LINK_SECRETS* pSecrets = nullptr);

    // The tap of a traced link, between the data link and m_pPhysical; null when not traced.
    std::unique_ptr<CLinkTap> m_pTap;
};
