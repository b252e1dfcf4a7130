// libhlqvr_c.so has no code of its own: it is the static library's C API,
// linked in whole and exported through libhlqvr_c.map. CMake wants a source
// for a library target; this is it.
