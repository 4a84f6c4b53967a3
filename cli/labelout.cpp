/*
 * Renders a label in memory, writes its forms side by side into one folder and, when asked, hands
 * one of them to lp. Drawing comes before the folder is touched, so a label that can't be drawn
 * leaves nothing on disk. Printing comes last because lp is given the path of a file already
 * written. The result is filled in as each step succeeds, so after a failure it still names the
 * files that were put in place.
 */
#include "labelout.h"

#include <algorithm>
#include <cstdlib>

#include "platform/file.h"
#include "platform/process.h"

namespace tvcli {

namespace {

// A printer that does not take the job in this time is reported as failing.
constexpr int LP_TIME_OUT_MS = 30000;

}  // namespace

bool IsPrinterName(const std::string& str) {
    return !str.empty() && str.size() <= 64 && str[0] != '-' &&
           std::none_of(str.begin(), str.end(), [](char c) {
               // The cast matters where char is signed: without it, bytes from 0x80 up would
               // compare below 0x20 and a UTF-8 name would be refused.
               return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '/' || c == '#' ||
                      c == '\\';
           });
}

std::string DefaultLabelFolder() {
    const char* pszData = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative value falls through to HOME; with HOME unset or empty too, the
    // folder lies under the current directory.
    if (pszData && pszData[0] == '/') {
        return std::string(pszData) + "/tvane/labels";
    }
    const char* pszHome = std::getenv("HOME");
    return std::string(pszHome && *pszHome ? pszHome : ".") + "/.local/share/tvane/labels";
}

std::string LabelFileStem(const std::string& strSerial) {
    std::string str;
    for (unsigned char c : strSerial) {
        // Works byte by byte: "SN/1.2" becomes "SN_1_2", and a two-byte UTF-8 letter becomes two
        // underscores.
        const bool bPlain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_';
        str += bPlain ? static_cast<char>(c) : '_';
    }
    return str.empty() ? "unit" : str;
}

bool MakeLabel(const LABEL_PROFILE& lp, const tvlabel::LABEL_DATA& data, bool bPrint,
               LABEL_MADE& made, std::string& strError) {
    made = LABEL_MADE{};
    tvlabel::LABEL_LAYOUT layout;
    layout.dWidthMm = lp.dWidthMm;
    layout.dHeightMm = lp.dHeightMm;
    layout.astrFields = lp.astrFields;
    tvlabel::LABEL_FILES files;
    if (!tvlabel::RenderLabel(layout, data, files, strError)) {
        return false;
    }
    const std::string strFolder = lp.strFolder.empty() ? DefaultLabelFolder() : lp.strFolder;
    std::string strWhy;
    if (plat::MakePrivateFolders(strFolder, &strWhy) != 0) {
        strError = "the labels folder: " + strWhy;
        return false;
    }
    const std::string strStem = strFolder + "/" + LabelFileStem(data.strSerial);
    struct OUT {
        std::string strPath;
        const std::string* pData;
        std::string* pMade;
    };
    std::vector<OUT> aOut = {{strStem + ".png", &files.strPng, &made.strPng},
                             {strStem + ".pdf", &files.strPdf, &made.strPdf}};
    if (lp.bZpl) {
        aOut.push_back({strStem + ".zpl", &files.strZpl, &made.strZpl});
    }
    for (const OUT& o : aOut) {
        if (plat::WriteFileAtomic(o.strPath, *o.pData, &strWhy) != 0) {
            strError = "the label: " + strWhy;
            return false;
        }
        *o.pMade = o.strPath;
    }
    if (!bPrint || lp.strPrinter.empty()) {
        return true;
    }
    // The ZPL form goes to a thermal printer as it is; other printers get the PDF.
    const std::string strFile = lp.bZpl ? made.strZpl : made.strPdf;
    std::vector<std::string> astrArgs = {"lp", "-d", lp.strPrinter};
    if (lp.bZpl) {
        astrArgs.insert(astrArgs.end(), {"-o", "raw"});
    }
    // The "--" ends lp's options, so a path beginning with '-' is still taken as a file.
    astrArgs.insert(astrArgs.end(), {"--", strFile});
    plat::PROGRAM_RUN run;
    if (plat::RunProgram(astrArgs, LP_TIME_OUT_MS, run, &strWhy) != 0) {
        strError = "printing the label: " + strWhy;
        return false;
    }
    // A negative nExit is a failure too, but is reported without a number.
    if (run.nExit != 0) {
        // With no newline in the output, find gives npos and substr keeps all of it.
        std::string strOut = run.strOutput.substr(0, run.strOutput.find('\n'));
        strError = "printing the label: lp -d " + lp.strPrinter + " failed" +
                   (run.nExit > 0 ? " (exit " + std::to_string(run.nExit) + ")" : "") +
                   (strOut.empty() ? "" : ": " + strOut);
        return false;
    }
    made.strPrinter = lp.strPrinter;
    return true;
}

}  // namespace tvcli
