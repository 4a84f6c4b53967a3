// How tvane's help shows its options: as CLI11 does, but without the relations between options
// ("Excludes: --port"), which tvane says in its own words when one is broken, and with no blank
// line left where a hidden group would have been (the records' options in a build without them).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tvcli {

class CHelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* pApp, std::string strName,
                          CLI::AppFormatMode eMode) const override;
    std::string make_option_opts(const CLI::Option* pOpt) const override;

private:
    std::string ShownGroups(const CLI::App* pApp, CLI::AppFormatMode eMode) const;
};

}  // namespace tvcli
