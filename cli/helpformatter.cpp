// The help's option column.
#include "helpformatter.h"

#include <sstream>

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

}  // namespace tvcli
