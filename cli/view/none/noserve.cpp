// The line view in a build without it (Windows): records serve says so.
#include "view/serve.h"

namespace tvview {

int RunLineView(const SERVE_OPTIONS&, std::ostream&, std::ostream& err) {
    err << "tvane: the line view (records serve) is not available in this build\n";
    return 1;
}

}  // namespace tvview
