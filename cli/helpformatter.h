// How tvane's help shows an option: as CLI11 does, but without the relations between options
// ("Excludes: --port"), which tvane says in its own words when one is broken.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tvcli {

class CHelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* pOpt) const override;
};

}  // namespace tvcli
