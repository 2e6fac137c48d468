/* ringunwrap: unrolls a picture around its centre into a rectangle of angle
 * (columns) against distance (rows), stored turned by half a turn.
 * Stateless; calls on separate blocks and planes may run at the same time. */
#ifndef PLANEFX_RINGUNWRAP_H
#define PLANEFX_RINGUNWRAP_H

#include "planefx_abi.h"

typedef struct Polar2CartesianParams {
    float zoom;         /* divides the distance per row; 0 counts as 1 */
    float radiusOffset; /* added to the row counter, in rows */
    float angleOffset;  /* added to the column counter, in columns */
    uint8_t reserved0[4];
    const uint8_t* srcRed;
    const uint8_t* srcGreen;
    const uint8_t* srcBlue;
    uint8_t* dstRed; /* pixels whose source falls outside are not written */
    uint8_t* dstGreen;
    uint8_t* dstBlue;
    int16_t pitch; /* note the order: pitch, width, height */
    int16_t width;
    int16_t height;
    uint8_t reserved1[6];
    uint8_t wrap; /* nonzero: source positions wrap around */
} Polar2CartesianParams;

#if PLANEFX_ABI32
PLANEFX_STATIC_ASSERT(offsetof(Polar2CartesianParams, angleOffset) == 8, "Polar2CartesianParams layout");
PLANEFX_STATIC_ASSERT(offsetof(Polar2CartesianParams, srcRed) == 16, "Polar2CartesianParams layout");
PLANEFX_STATIC_ASSERT(offsetof(Polar2CartesianParams, dstRed) == 28, "Polar2CartesianParams layout");
PLANEFX_STATIC_ASSERT(offsetof(Polar2CartesianParams, pitch) == 40, "Polar2CartesianParams layout");
PLANEFX_STATIC_ASSERT(offsetof(Polar2CartesianParams, width) == 42, "Polar2CartesianParams layout");
PLANEFX_STATIC_ASSERT(offsetof(Polar2CartesianParams, height) == 44, "Polar2CartesianParams layout");
PLANEFX_STATIC_ASSERT(offsetof(Polar2CartesianParams, wrap) == 52, "Polar2CartesianParams layout");
#endif

typedef void (*iPolar2Cartesian0_fn)(Polar2CartesianParams* params);

PLANEFX_API void iPolar2Cartesian0(Polar2CartesianParams* params);

#endif
