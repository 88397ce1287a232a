// RANKPAIR_API marks the library's public declarations: the only names
// librankpair.so exports (its own objects are built with hidden
// visibility).  A program that links the static library sees them the
// same way.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define RANKPAIR_API __attribute__((visibility("default")))
#else
#define RANKPAIR_API
#endif
