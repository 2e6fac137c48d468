// The module's own block copy, so that it needs nothing from the C library.
#include "mattemix.h"

// The unit of copy follows from the count alone: words when it is a multiple
// of four, halfwords when it is even, bytes otherwise. The pointers need not
// be aligned, so each unit moves through a fixed-size builtin copy, which the
// compiler turns into one unaligned load and store instead of a call.
void MEMCPY123(void* dst, const void* src, uint32_t count) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    if ((count & 3) == 0) {
        for (uint32_t i = 0; i < count; i += 4) __builtin_memcpy(d + i, s + i, 4);
    } else if ((count & 1) == 0) {
        for (uint32_t i = 0; i < count; i += 2) __builtin_memcpy(d + i, s + i, 2);
    } else {
        for (uint32_t i = 0; i < count; ++i) d[i] = s[i];
    }
}
