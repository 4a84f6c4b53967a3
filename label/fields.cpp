// The label's field names, shared by the profile's reader and the drawing.
#include "label/label.h"

namespace tvlabel {

std::vector<std::string> LabelFieldNames() {
    return {"serial", "code128", "qr", "firmware", "batch", "date"};
}

}  // namespace tvlabel
