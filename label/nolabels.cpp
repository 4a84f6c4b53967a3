// The Windows build's stand-in: no cairo and no libzint there, and no records to label.
#include "label/label.h"

namespace tvlabel {

bool LabelsBuilt() {
    return false;
}

bool RenderLabel(const LABEL_LAYOUT&, const LABEL_DATA&, LABEL_FILES&, std::string& strError) {
    strError = "labels are not made in this build";
    return false;
}

}  // namespace tvlabel
