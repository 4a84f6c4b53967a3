// The help's option column, and its texts wrapped to the width they are shown in.
#include "helpformatter.h"

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

namespace tvcli {

namespace {

// Where the texts of a list start, and the least room they need beside the names: a narrower
// help puts each text below its name instead.
constexpr std::size_t TEXT_COLUMN = 30;
constexpr std::size_t TEXT_MIN_WIDTH = 24;
constexpr std::size_t TEXT_BELOW_INDENT = 6;

// Columns of a UTF-8 text: one per character.
std::size_t Columns(const std::string& str) {
    return static_cast<std::size_t>(
        std::count_if(str.begin(), str.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The words of one line of text in lines of at most nWidth columns; a word longer than that
// stands alone on its line. An empty text gives one empty line.
std::vector<std::string> Wrap(const std::string& strText, std::size_t nWidth) {
    std::vector<std::string> astrLines(1);
    std::istringstream in(strText);
    for (std::string strWord; in >> strWord;) {
        std::string& strLine = astrLines.back();
        if (!strLine.empty() && Columns(strLine) + 1 + Columns(strWord) > nWidth) {
            astrLines.push_back(strWord);
        } else {
            strLine += (strLine.empty() ? "" : " ") + strWord;
        }
    }
    return astrLines;
}

// A text of several lines, each wrapped on its own; a wrapped line goes on under its first
// word (nHanging columns further in), so that the footers' indented lists stay lists.
std::string WrapLines(const std::string& strText, std::size_t nWidth, std::size_t nHanging = 0) {
    std::string strOut;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);) {
        if (Columns(strLine) <= nWidth) {
            strOut += strLine + "\n";
            continue;
        }
        const std::size_t nIndent = std::min(strLine.find_first_not_of(' '), nWidth / 2);
        const std::vector<std::string> astrLines = Wrap(strLine, nWidth - nIndent - nHanging);
        for (std::size_t i = 0; i < astrLines.size(); ++i) {
            strOut += std::string(nIndent + (i > 0 ? nHanging : 0), ' ') + astrLines[i] + "\n";
        }
    }
    return strOut;
}

}  // namespace

CHelpFormatter::CHelpFormatter(int nColumns) : m_nColumns(std::max(nColumns, 20)) {}

std::string CHelpFormatter::Entry(const std::string& strName, const std::string& strText) const {
    const std::size_t nWidth = static_cast<std::size_t>(m_nColumns - 1);
    const std::string strLeft = "  " + strName;
    if (Columns(strLeft) > nWidth) {
        // A name too long for the line itself (on a very narrow terminal).
        return WrapLines(strLeft, nWidth, 2) + WrapLines(strText, nWidth);
    }
    if (strText.empty()) {
        return strLeft + "\n";
    }
    std::string strOut;
    std::size_t nColumn = TEXT_COLUMN;
    if (nWidth < TEXT_COLUMN + TEXT_MIN_WIDTH) {
        // Too narrow for two columns: the text goes below its name.
        nColumn = TEXT_BELOW_INDENT;
        strOut = strLeft + "\n";
    } else if (Columns(strLeft) >= TEXT_COLUMN) {
        strOut = strLeft + "\n";
    } else {
        strOut = strLeft + std::string(TEXT_COLUMN - Columns(strLeft), ' ');
    }
    bool bFirst = strOut.back() != '\n';
    std::istringstream in(strText);
    for (std::string strPara; std::getline(in, strPara);) {
        for (const std::string& strLine : Wrap(strPara, nWidth - nColumn)) {
            strOut += (bFirst ? "" : std::string(nColumn, ' ')) + strLine + "\n";
            bFirst = false;
        }
    }
    return strOut;
}

std::string CHelpFormatter::make_option(const CLI::Option* pOpt, bool bPositional) const {
    return Entry(make_option_name(pOpt, bPositional) + make_option_opts(pOpt),
                 make_option_desc(pOpt));
}

std::string CHelpFormatter::make_subcommand(const CLI::App* pSub) const {
    return Entry(pSub->get_display_name(true), pSub->get_description());
}

std::string CHelpFormatter::make_description(const CLI::App* pApp) const {
    return WrapLines(CLI::Formatter::make_description(pApp),
                     static_cast<std::size_t>(m_nColumns - 1));
}

std::string CHelpFormatter::make_usage(const CLI::App* pApp, std::string strName) const {
    return WrapLines(CLI::Formatter::make_usage(pApp, std::move(strName)),
                     static_cast<std::size_t>(m_nColumns - 1), 4);
}

std::string CHelpFormatter::make_footer(const CLI::App* pApp) const {
    return WrapLines(CLI::Formatter::make_footer(pApp), static_cast<std::size_t>(m_nColumns - 1));
}

std::string CHelpFormatter::make_option_opts(const CLI::Option* pOpt) const {
    std::stringstream out;
    if (!pOpt->get_option_text().empty()) {
        out << " " << pOpt->get_option_text();
    } else if (pOpt->get_type_size() != 0) {
        if (!pOpt->get_type_name().empty()) {
            out << " " << get_label(pOpt->get_type_name());
        }
        if (!pOpt->get_default_str().empty()) {
            out << "=" << pOpt->get_default_str();
        }
        if (pOpt->get_expected_max() == CLI::detail::expected_max_vector_size) {
            out << " ...";
        } else if (pOpt->get_expected_min() > 1) {
            out << " x " << pOpt->get_expected();
        }
        if (pOpt->get_required()) {
            out << " " << get_label("REQUIRED");
        }
    }
    if (pOpt->get_option_text().empty() && !pOpt->get_envname().empty()) {
        out << " (" << get_label("Env") << ":" << pOpt->get_envname() << ")";
    }
    return out.str();
}

std::string CHelpFormatter::make_help(const CLI::App* pApp, std::string strName,
                                      CLI::AppFormatMode eMode) const {
    if (eMode == CLI::AppFormatMode::Sub) {
        return make_expanded(pApp);
    }
    std::stringstream out;
    if (pApp->get_name().empty() && pApp->get_parent() != nullptr &&
        pApp->get_group() != "Subcommands") {
        out << pApp->get_group() << ':';
    }
    out << make_description(pApp) << make_usage(pApp, strName) << make_positionals(pApp)
        << ShownGroups(pApp, eMode) << make_subcommands(pApp, eMode) << '\n'
        << make_footer(pApp);
    return out.str();
}

std::string CHelpFormatter::ShownGroups(const CLI::App* pApp, CLI::AppFormatMode eMode) const {
    std::vector<std::pair<std::string, std::vector<const CLI::Option*>>> aShown;
    for (const std::string& strGroup : pApp->get_groups()) {
        if (strGroup.empty()) {
            continue;  // hidden
        }
        std::vector<const CLI::Option*> aOpts =
            pApp->get_options([pApp, eMode, &strGroup](const CLI::Option* pOpt) {
                return pOpt->get_group() == strGroup && pOpt->nonpositional() &&
                       (eMode != CLI::AppFormatMode::Sub ||
                        (pApp->get_help_ptr() != pOpt && pApp->get_help_all_ptr() != pOpt));
            });
        if (!aOpts.empty()) {
            aShown.emplace_back(strGroup, std::move(aOpts));
        }
    }
    std::stringstream out;
    for (std::size_t i = 0; i < aShown.size(); ++i) {
        out << make_group(aShown[i].first, false, aShown[i].second);
        if (i + 1 < aShown.size()) {
            out << "\n";
        }
    }
    return out.str();
}

}  // namespace tvcli
