// The serial port at the bottom of the stack: CRS232 (one device), CRS232PhysicalLayer (the
// physical layer over it) and the per-port settings in the current user's registry.
#pragma once

#include "ydstack/error.h"
#include "ydstack/export.h"
#include "ydstack/layers.h"
#include "ydstack/types.h"

enum RS232_PORT : int {
    RS232_COM1 = 0,
    RS232_COM2 = 1,
    RS232_COM3 = 2,
    RS232_COM4 = 3,
    RS232_COM5 = 4,
    RS232_COM6 = 5,
    RS232_COM7 = 6,
    RS232_COM8 = 7,
    RS232_COM9 = 8,
    RS232_COM10 = 9,
    RS232_COM11 = 10,
    RS232_COM12 = 11,
    RS232_COM13 = 12,
    RS232_COM14 = 13,
    RS232_COM15 = 14,
    RS232_COM16 = 15,
    RS232_COM17 = 16,
    RS232_COM18 = 17,
    RS232_COM19 = 18,
    RS232_COM20 = 19,
    RS232_COM21 = 20,
    RS232_COM22 = 21,
    RS232_COM23 = 22,
    RS232_COM24 = 23,
    RS232_COM25 = 24,
    RS232_COM26 = 25,
    RS232_COM27 = 26,
    RS232_COM28 = 27,
    RS232_COM29 = 28,
    RS232_COM30 = 29,
    RS232_COM31 = 30,
    RS232_COM32 = 31,
    RS232_COM33 = 32,
    RS232_COM34 = 33,
    RS232_COM35 = 34,
    RS232_COM36 = 35,
    RS232_COM37 = 36,
    RS232_COM38 = 37,
    RS232_COM39 = 38,
    RS232_COM40 = 39,
    RS232_COM41 = 40,
    RS232_COM42 = 41,
    RS232_COM43 = 42,
    RS232_COM44 = 43,
    RS232_COM45 = 44,
    RS232_COM46 = 45,
    RS232_COM47 = 46,
    RS232_COM48 = 47,
    RS232_COM49 = 48,
    RS232_COM50 = 49,
    RS232_COM51 = 50,
    RS232_COM52 = 51,
    RS232_COM53 = 52,
    RS232_COM54 = 53,
    RS232_COM55 = 54,
    RS232_COM56 = 55,
    RS232_COM57 = 56,
    RS232_COM58 = 57,
    RS232_COM59 = 58,
    RS232_COM60 = 59,
    RS232_COM61 = 60,
    RS232_COM62 = 61,
    RS232_COM63 = 62,
    RS232_COM64 = 63,
    RS232_COM65 = 64,
    RS232_COM66 = 65,
    RS232_COM67 = 66,
    RS232_COM68 = 67,
    RS232_COM69 = 68,
    RS232_COM70 = 69,
    RS232_COM71 = 70,
    RS232_COM72 = 71,
    RS232_COM73 = 72,
    RS232_COM74 = 73,
    RS232_COM75 = 74,
    RS232_COM76 = 75,
    RS232_COM77 = 76,
    RS232_COM78 = 77,
    RS232_COM79 = 78,
    RS232_COM80 = 79,
    RS232_COM81 = 80,
    RS232_COM82 = 81,
    RS232_COM83 = 82,
    RS232_COM84 = 83,
    RS232_COM85 = 84,
    RS232_COM86 = 85,
    RS232_COM87 = 86,
    RS232_COM88 = 87,
    RS232_COM89 = 88,
    RS232_COM90 = 89,
    RS232_COM91 = 90,
    RS232_COM92 = 91,
    RS232_COM93 = 92,
    RS232_COM94 = 93,
    RS232_COM95 = 94,
    RS232_COM96 = 95,
    RS232_COM97 = 96,
    RS232_COM98 = 97,
    RS232_COM99 = 98,
};

enum RS232_BAUD : int {
    RS232_BAUD_4800 = 0,
    RS232_BAUD_9600 = 1,
    RS232_BAUD_19200 = 2,
    RS232_BAUD_38400 = 3,
    RS232_BAUD_57600 = 4,
    RS232_BAUD_115200 = 5,
    RS232_BAUD_600 = 6,
    RS232_BAUD_1200 = 7,
    RS232_BAUD_2400 = 8,
    RS232_BAUD_10400 = 9,
    RS232_BAUD_7812 = 10,
    RS232_BAUD_230400 = 11,
    RS232_BAUD_460800 = 12,
    RS232_BAUD_921600 = 13,
};

enum RS232_PARITY : int {
    RS232_PARITY_NONE = 0,
    RS232_PARITY_EVEN = 1,
    RS232_PARITY_ODD = 2,
};

enum RS232_DATA_LEN : int {
    RS232_DATA_7 = 0,
    RS232_DATA_8 = 1,
};

enum RS232_STOPBITS : int {
    RS232_STOP_1 = 0,
    RS232_STOP_2 = 1,
};

enum RS232_ERROR : int {
    RS232_OK = 0,
    RS232_BAD_PORT = 1,  // port index outside 0 to 98
    RS232_ALREADY_OPEN = 2,
    RS232_NOT_OPEN = 3,
    RS232_WRITE_NONE = 4,  // Wrtch wrote no byte
    RS232_NO_CHAR = 5,     // Rdch with time-out 0 found nothing waiting
    RS232_TIMEOUT = 7,
    RS232_SYSTEM = 8,  // a system call failed; LastError() tells why
};

// The operating system's reason for the last code 8 of a port.
struct RS232_LAST_ERROR {
    plat::SERIAL_ERR eErr;  // SERIAL_ERR_NONE when the last call did not fail in the system
    int nErrno;
    char szText[160];
};

// One serial device. The destructor does not close it: its owner closes first.
class YDSTACK_API CRS232 {
public:
    CRS232();
    CRS232(const CRS232&) = default;
    CRS232& operator=(const CRS232&) = default;
    virtual ~CRS232();

    RS232_ERROR Open(RS232_PORT port, RS232_BAUD baud, RS232_PARITY parity, RS232_DATA_LEN len,
                     RS232_STOPBITS stop);
    RS232_ERROR Close();
    RS232_ERROR Rdch(unsigned char* pc, int nTimeOut);
    RS232_ERROR Wrtch(unsigned char c);
    RS232_ERROR Wrtst(int nCount, unsigned char* pBuf, int nTimeOut);
    RS232_ERROR Iflsh();
    RS232_ERROR Oflsh();
    // Iflsh and Oflsh in one system call: the result is Iflsh's; *peOut is Oflsh's, or
    // RS232_NOT_OPEN when input failed and output was therefore not touched.
    RS232_ERROR IOflsh(RS232_ERROR* peOut);
    int IsOpen();

    // Waits up to nTimeOut ms for input: 1 readable, 0 not (or not open).
    int WaitInput(int nTimeOut);
    RS232_LAST_ERROR LastError() const;

    static const char* const aszBaudRate[14];

    plat::HSERIAL m_hCom;
    int m_bOpen;
    // Kept beside the two members above: the system's reason for the last code 8.
    int m_nLastErr;  // plat::SERIAL_ERR
    int m_nLastErrno;
    char m_szLastErr[160];

private:
    RS232_ERROR SysFail();
};

// The physical layer over a CRS232. Its destructor does not close the port.
// Beside the fixed virtual table it offers CVInputWait, so that a data link's poll pause ends
// as soon as a byte arrives.
class YDSTACK_API CRS232PhysicalLayer : public CVPhysicalLayer, public CVInputWait {
public:
    CRS232PhysicalLayer();
    CRS232PhysicalLayer(const CRS232PhysicalLayer&);
    CRS232PhysicalLayer& operator=(const CRS232PhysicalLayer&);
    ~CRS232PhysicalLayer() override;

    int Open(RS232_PORT port, RS232_BAUD baud, RS232_PARITY parity, RS232_DATA_LEN len,
             RS232_STOPBITS stop);
    int Close();

    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override;
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override;
    PHL_RESULT FlushBuffer() override;
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override;

    int WaitInput(int nTimeOut) override;

    CRS232 m_RS232;
    char m_szPosition[20];

private:
    int Redo(RS232_ERROR e);
};

// One integer setting under HKEY_CURRENT_USER "software\<key>\<sub key>". The texts are
// referred to, not copied.
class YDSTACK_API CYDStackRegInt {
public:
    CYDStackRegInt();
    CYDStackRegInt(const CYDStackRegInt&) = default;
    CYDStackRegInt& operator=(const CYDStackRegInt&) = default;
    virtual ~CYDStackRegInt();

    void Init(const char* pszKey, const char* pszSubKey, const char* pszValue);
    int Get(int nDefault);
    void Set(int nValue);

    const char* m_pszKey;
    const char* m_pszSubKey;
    const char* m_pszValue;
};

struct YDSTACK_API YDStackCnf {
    struct YDSTACK_API RS232 {
        struct YDSTACK_API COM_PORT {
            explicit COM_PORT(RS232_PORT n);
            COM_PORT(const COM_PORT& o);
            COM_PORT& operator=(const COM_PORT& o);
            ~COM_PORT();

            CYDStackRegInt nOpenDelay;
            char szSubKey[30];
        };
        static COM_PORT aCOM[99];
    };
};
