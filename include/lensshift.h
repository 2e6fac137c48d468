/* lensshift: displaces a picture by a tiled grey-scale height map, with
 * optional wrap-around and smoothing passes. Stateless; calls on separate
 * blocks and planes may run at the same time. */
#ifndef PLANEFX_LENSSHIFT_H
#define PLANEFX_LENSSHIFT_H

#include "planefx_abi.h"

typedef struct RefractParams {
    uint8_t* dstRed;   /* destination planes; pixels whose source falls */
    uint8_t* dstGreen; /* outside the picture are not written           */
    uint8_t* dstBlue;
    const uint8_t* mapPlane; /* height map, mapPitch x mapHeight bytes */
    const uint8_t* srcRed;
    const uint8_t* srcGreen;
    const uint8_t* srcBlue;
    uint8_t reserved0[4];
    int16_t width; /* shared by source and destination planes */
    int16_t pitch;
    int16_t height;
    int16_t mapWidth;
    int16_t mapPitch;
    int16_t mapHeight;
    int16_t wrap; /* nonzero: source positions wrap around */
    uint8_t reserved1[5];
    uint8_t smoothPasses;
    uint8_t reserved2[4];
    float displaceX; /* displacement per unit of height deviation */
    float displaceY;
} RefractParams;

#if PLANEFX_ABI32
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, mapPlane) == 12, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, srcBlue) == 24, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, width) == 32, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, pitch) == 34, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, height) == 36, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, mapWidth) == 38, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, mapPitch) == 40, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, mapHeight) == 42, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, wrap) == 44, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, smoothPasses) == 51, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, displaceX) == 56, "RefractParams layout");
PLANEFX_STATIC_ASSERT(offsetof(RefractParams, displaceY) == 60, "RefractParams layout");
PLANEFX_STATIC_ASSERT(sizeof(RefractParams) == 64, "RefractParams layout");
#endif

typedef void (*iRefract0_fn)(RefractParams* params);
typedef float (*fmod33_fn)(float v);

PLANEFX_API void iRefract0(RefractParams* params);
/* v minus its integer part (read as unsigned 32-bit), in single precision. */
PLANEFX_API float fmod33(float v);

#endif
