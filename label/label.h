// A unit's label: its serial number as text and as barcodes (Code 128 and a QR code), the
// firmware version, the batch and the date, laid out on a label of the size a profile gives.
// Drawn with libzint (the barcodes) and cairo (PDF and PNG), returned as bytes: the caller puts
// them into files and sends them to a printer. No part of it calls the operating system.
#pragma once

#include <string>
#include <vector>

namespace tvlabel {

// The label's sizes a profile may give, in millimetres.
constexpr double LABEL_MIN_MM = 10;
constexpr double LABEL_MAX_MM = 200;

// The fields a label can show, by the names a profile gives them, in the default order:
// "serial" (the text), "code128", "qr", "firmware", "batch", "date".
std::vector<std::string> LabelFieldNames();

struct LABEL_LAYOUT {
    double dWidthMm = 50;
    double dHeightMm = 25;
    std::vector<std::string> astrFields = LabelFieldNames();
};

// What the label says: texts in UTF-8.
struct LABEL_DATA {
    std::string strSerial;
    std::string strFirmware;  // "1.3"
    std::string strBatch;
    std::string strDate;  // "2027-01-03"
};

struct LABEL_FILES {
    std::string strPdf;  // the label at its size, vector barcodes
    std::string strPng;  // the same at 12 pixels per millimetre (about 305 dpi)
    std::string strZpl;  // the ZPL form, 8 dots per millimetre (203 dpi)
};

// Whether this build draws labels (the Windows build, without the records, does not).
bool LabelsBuilt();

// Draws the label; false with strError when a barcode cannot hold the serial number or
// drawing failed.
bool RenderLabel(const LABEL_LAYOUT& layout, const LABEL_DATA& data, LABEL_FILES& files,
                 std::string& strError);

// The ZPL form alone. Every text goes in hexadecimal escapes (^FH), so that no character of a
// serial number or batch can end a field or start a command.
std::string LabelZpl(const LABEL_LAYOUT& layout, const LABEL_DATA& data);

}  // namespace tvlabel
