// A DLL that does nothing: the library-loading test only asks where it lies.
extern "C" __declspec(dllexport) int kestrane_planted_library() { return 1; }
