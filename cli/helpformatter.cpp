// The help's option column.
#include "helpformatter.h"

#include <sstream>
#include <utility>
#include <vector>

namespace tvcli {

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
