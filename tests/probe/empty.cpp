// Nothing of its own: the probe shared object is the whole static C library,
// linked in by tests/CMakeLists.txt, so that its dynamic symbols show every
// glibc symbol version the library can ask for.
