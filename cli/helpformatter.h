// How tvane's help shows its options: as CLI11 does, but without the relations between options
// ("Excludes: --port"), which tvane says in its own words when one is broken, with no blank
// line left where a hidden group would have been (the records' options in a build without them),
// and every text wrapped to the width it is shown in: the terminal's, 80 columns elsewhere.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tvcli {

class CHelpFormatter : public CLI::Formatter {
public:
    // nColumns: the width the help is shown in; its last column stays free, as the progress bar
    // leaves it, since writing into it makes some terminals wrap at once.
    explicit CHelpFormatter(int nColumns);

    std::string make_help(const CLI::App* pApp, std::string strName,
                          CLI::AppFormatMode eMode) const override;
    std::string make_option(const CLI::Option* pOpt, bool bPositional) const override;
    std::string make_option_opts(const CLI::Option* pOpt) const override;
    std::string make_subcommand(const CLI::App* pSub) const override;
    std::string make_description(const CLI::App* pApp) const override;
    std::string make_usage(const CLI::App* pApp, std::string strName) const override;
    std::string make_footer(const CLI::App* pApp) const override;

private:
    std::string ShownGroups(const CLI::App* pApp, CLI::AppFormatMode eMode) const;
    // One entry of a list: its name, then its text beside it (or below it when there is no room)
    // in lines that end before the last column.
    std::string Entry(const std::string& strName, const std::string& strText) const;

    int m_nColumns;
};

}  // namespace tvcli
