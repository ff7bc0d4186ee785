// The unit that the test binaries' precompiled header is built with; the
// headers it holds are listed where it is declared (cmake/kestrane.cmake).
