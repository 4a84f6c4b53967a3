// The ZPL form of a label, for thermal label printers: the same fields at 8 dots per
// millimetre, every text escaped so that it stays a field's data.
#include <algorithm>
#include <cstdio>

#include "label/label.h"

namespace tvlabel {

namespace {

constexpr double DOTS_PER_MM = 8;

int Dots(double dMm) {
    return static_cast<int>(dMm * DOTS_PER_MM + 0.5);
}

// ^FH_ takes "_XX" as the byte XX: everything but letters, digits, space, '.' and '-' goes so.
std::string Escaped(const std::string& str) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char c : str) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == ' ' || c == '.' || c == '-') {
            strOut += static_cast<char>(c);
        } else {
            strOut += '_';
            strOut += HEX[c >> 4];
            strOut += HEX[c & 15];
        }
    }
    return strOut;
}

bool Has(const LABEL_LAYOUT& layout, const char* psz) {
    return std::find(layout.astrFields.begin(), layout.astrFields.end(), psz) !=
           layout.astrFields.end();
}

std::string Field(int x, int y, const std::string& strCommand, const std::string& strText) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "^FO%d,%d", x, y);
    return sz + strCommand + "^FH_^FD" + Escaped(strText) + "^FS\n";
}

}  // namespace

std::string LabelZpl(const LABEL_LAYOUT& layout, const LABEL_DATA& data) {
    const int nMargin = Dots(2);
    const int nWidth = Dots(layout.dWidthMm);
    const int nHeight = Dots(layout.dHeightMm);
    std::string str =
        "^XA\n^CI28\n^PW" + std::to_string(nWidth) + "\n^LL" + std::to_string(nHeight) + "\n";
    const int nBar = Has(layout, "code128") ? nHeight * 3 / 10 : 0;
    const int nTop = nHeight - 2 * nMargin - (nBar ? nBar + nMargin : 0);
    int x = nMargin;
    int y = nMargin;
    const int nLine = std::max(12, nTop / 5);
    for (const std::string& strField : layout.astrFields) {
        std::string strText;
        int nFont = nLine * 8 / 10;
        if (strField == "serial") {
            strText = data.strSerial;
            nFont = nLine * 13 / 10;
        } else if (strField == "firmware") {
            strText = "FW " + data.strFirmware;
        } else if (strField == "batch" && !data.strBatch.empty()) {
            strText = "Batch " + data.strBatch;
        } else if (strField == "date") {
            strText = data.strDate;
        } else {
            continue;
        }
        str += Field(x, y, "^A0N," + std::to_string(nFont) + "," + std::to_string(nFont), strText);
        y += nFont + nFont / 4;
    }
    if (Has(layout, "qr")) {
        // Magnification so that the code fills the top area's height (21 modules and margins).
        const int nMag = std::clamp(nTop / 25, 1, 10);
        str += Field(nWidth - nMargin - nMag * 25, nMargin, "^BQN,2," + std::to_string(nMag),
                     "QA," + data.strSerial);
    }
    if (nBar) {
        str += "^BY2\n" + Field(nMargin, nHeight - nMargin - nBar,
                                "^BCN," + std::to_string(nBar) + ",N,N,N", data.strSerial);
    }
    return str + "^XZ\n";
}

}  // namespace tvlabel
