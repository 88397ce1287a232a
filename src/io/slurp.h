// Whole-file loading.
#pragma once
#include <cstdint>

// Read the named file whole into a new malloc'd block stored through *pp.
// Returns the file's size in bytes (also when the read came up short, in
// which case *pp is left alone), or 0 when it cannot be opened.
int64_t fload_blob(const char *path, void **pp);
