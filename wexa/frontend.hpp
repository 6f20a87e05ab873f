// The front end: development mode and the pages that may call the host.
#pragma once

namespace wexa {

// Development mode: the build's production marker is unset and WEXA_ENV is
// not "production".
bool IsDev();

}  // namespace wexa
