// A library that only carries a version resource (versioned.rc), for the
// package identity tests.
extern "C" __declspec(dllexport) int wexaVersionedLibrary() { return 1; }
