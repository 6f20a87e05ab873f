// The compiled part of Boost.URL, built into this library: including its
// sources in this one file uses the library header-only, so no Boost library
// is linked, on Linux or in the Windows build (Boost.System and the other
// parts it needs are header-only).
#include <boost/url/src.hpp>
