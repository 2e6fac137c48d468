/* mattemix: blends a foreground into the background planes in place under
 * an alpha plane, in one of four modes. Integer only and stateless. */
#ifndef PLANEFX_MATTEMIX_H
#define PLANEFX_MATTEMIX_H

#include "planefx_abi.h"

/* Values of AlphaComposeParams.mode; any other value touches nothing. */
enum {
    MATTEMIX_MODE_PLAIN = 1,         /* every pixel */
    MATTEMIX_MODE_KEY = 2,           /* every pixel but the exact key colour */
    MATTEMIX_MODE_RANGE_OUTSIDE = 3, /* every channel outside its key range */
    MATTEMIX_MODE_RANGE_INSIDE = 4   /* every channel inside its key range */
};

typedef struct AlphaComposeParams {
    uint8_t* backRedPlane; /* background: read and overwritten */
    uint8_t* backGreenPlane;
    uint8_t* backBluePlane;
    const uint8_t* foreRedPlane;
    const uint8_t* foreGreenPlane;
    const uint8_t* foreBluePlane;
    const uint8_t* alphaPlane; /* foreground weight 0..255 */
    uint8_t reserved0[24];
    int16_t alphaHeight; /* note: height first for the alpha extent */
    int16_t alphaWidth;
    int16_t width; /* the composited rectangle, width first */
    int16_t height;
    int16_t backPostStep; /* bytes added to a row pointer after each row */
    int16_t backPreStep;  /* ... and before each row */
    int16_t forePostStep;
    int16_t forePreStep;
    int16_t alphaPreStep; /* note: pre before post for the alpha plane */
    int16_t alphaPostStep;
    uint16_t reserved1;
    int16_t mode;
    uint16_t keyRed; /* only the low 8 bits are read */
    uint16_t keyGreen;
    uint16_t keyBlue;
    uint16_t keyRedUpper; /* modes 3 and 4: the other bound of each range */
    uint16_t keyGreenUpper;
    uint16_t keyBlueUpper;
} AlphaComposeParams;

#if PLANEFX_ABI32
PLANEFX_STATIC_ASSERT(offsetof(AlphaComposeParams, alphaPlane) == 24, "AlphaComposeParams layout");
PLANEFX_STATIC_ASSERT(offsetof(AlphaComposeParams, alphaHeight) == 52, "AlphaComposeParams layout");
PLANEFX_STATIC_ASSERT(offsetof(AlphaComposeParams, width) == 56, "AlphaComposeParams layout");
PLANEFX_STATIC_ASSERT(offsetof(AlphaComposeParams, backPostStep) == 60, "AlphaComposeParams layout");
PLANEFX_STATIC_ASSERT(offsetof(AlphaComposeParams, alphaPreStep) == 68, "AlphaComposeParams layout");
PLANEFX_STATIC_ASSERT(offsetof(AlphaComposeParams, mode) == 74, "AlphaComposeParams layout");
PLANEFX_STATIC_ASSERT(offsetof(AlphaComposeParams, keyRed) == 76, "AlphaComposeParams layout");
PLANEFX_STATIC_ASSERT(offsetof(AlphaComposeParams, keyBlueUpper) == 86, "AlphaComposeParams layout");
PLANEFX_STATIC_ASSERT(sizeof(AlphaComposeParams) == 88, "AlphaComposeParams layout");
#endif

typedef void (*iAlphaCompose0_fn)(AlphaComposeParams* params);
typedef void (*MEMCPY123_fn)(void* dst, const void* src, uint32_t count);

PLANEFX_API void iAlphaCompose0(AlphaComposeParams* params);
/* Copies count bytes forwards in words, halfwords or bytes chosen by the
 * count's two low bits. The regions must not overlap. */
PLANEFX_API void MEMCPY123(void* dst, const void* src, uint32_t count);

#endif
