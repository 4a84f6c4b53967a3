// A passed unit's label as files and on paper: drawn by the label library (label/label.h) as
// the profile lays it out, written into the labels folder (PNG, PDF, and ZPL on request) and,
// when the profile names a printer, sent to it through CUPS (lp -d PRINTER, an argument vector,
// never a shell). The station and `tvane records label` both make labels this way.
#pragma once

#include <string>
#include <vector>

#include "label/label.h"

namespace tvcli {

// The label part of a profile: its size and fields, and where it goes.
struct LABEL_PROFILE {
    bool bLabel = false;
    double dWidthMm = 50;
    double dHeightMm = 25;
    std::vector<std::string> astrFields = tvlabel::LabelFieldNames();
    std::string strPrinter;  // a CUPS destination; empty: to the folder only
    std::string strFolder;   // absolute; empty: DefaultLabelFolder()
    bool bZpl = false;       // also the ZPL form, for thermal label printers
};

// Whether str may name a printer in lp's arguments: 1 to 64 printable characters, none of
// " /#\\", and no '-' first (lp would take it for an option).
bool IsPrinterName(const std::string& str);

// $XDG_DATA_HOME/tvane/labels, else ~/.local/share/tvane/labels (beside the default records).
std::string DefaultLabelFolder();

// The file names' stem for a serial number: its letters, digits, '-' and '_', anything else as
// '_' (a serial number comes from a device: it never names another folder).
std::string LabelFileStem(const std::string& strSerial);

struct LABEL_MADE {
    std::string strPng;  // the files written
    std::string strPdf;
    std::string strZpl;      // empty when no ZPL form was asked for
    std::string strPrinter;  // the printer it was sent to; empty when none
};

// Draws the label, writes its files (each put in place whole, readable by its owner only) and
// prints the PDF when lp.strPrinter is set and bPrint. False with strError on any failure.
bool MakeLabel(const LABEL_PROFILE& lp, const tvlabel::LABEL_DATA& data, bool bPrint,
               LABEL_MADE& made, std::string& strError);

}  // namespace tvcli
