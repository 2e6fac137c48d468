// A formulatint module that is not fxhost's own: it ignores the texts and
// fills every sample with the low byte of the frame number, so a test sees
// whether fxhost called this module's entry, for which frames, and in what
// order, rather than the engine linked into fxhost.
#include "formulatint.h"

int16_t gParseErr = 0;

void iMathColor0(MathColorParams* p) {
    // The count of frames this copy has been called for: in order, it
    // equals the frame number.
    static int16_t calls = 0;
    const uint8_t v = static_cast<uint8_t>(p->frameNumber == calls ? p->frameNumber : 0xFF);
    ++calls;
    for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x) {
            const int i = y * p->pitch + x;
            p->redPlane[i] = p->greenPlane[i] = p->bluePlane[i] = v;
        }
}
