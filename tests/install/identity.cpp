// An outside program built against the installed YDStack only: opens COMn with the RS232
// physical layer, asks the device for its identity through the CliSer client and prints it.
#include <cstdio>
#include <cstdlib>

#include <ydstack/cliser.h>
#include <ydstack/rs232.h>

int main(int argc, char** argv) {
    int nCom = argc == 2 ? std::atoi(argv[1] + (argv[1][0] == 'C' ? 3 : 0)) : 0;
    CRS232PhysicalLayer phl;
    if (nCom < 1 || phl.Open(static_cast<RS232_PORT>(nCom - 1), RS232_BAUD_115200,
                             RS232_PARITY_NONE, RS232_DATA_8, RS232_STOP_1) != 0) {
        return 3;
    }
    CError retries(3);  // up to three attempts, without messages
    retries.m_bDisplay = retries.m_bHandler = 0;
    CCliSerCDataLinkLayer link;
    link.SetErrorHandler(&retries);
    link.Init(&phl, 1024, 1024, 500, 500, 500);
    link.BfrStart();
    link.BfrPutByte(0x01);  // identify
    int nLen = 0;
    if (link.Send(&nLen, 1000, nullptr) != DATALINK_OK || nLen != 177) {
        return 5;
    }
    unsigned char ab[177];
    link.BfrStart();
    link.BfrGet(ab, nLen);
    std::printf("identity: %.16s firmware %d.%d\n", reinterpret_cast<char*>(ab), ab[172], ab[173]);
    return phl.Close();
}
