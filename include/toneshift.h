/* toneshift: shifts hue, saturation and lightness of every sample of three
 * parallel planes in place. Stateless. */
#ifndef PLANEFX_TONESHIFT_H
#define PLANEFX_TONESHIFT_H

#include "planefx_abi.h"

typedef struct HslParams {
    uint8_t* redPlane; /* read and overwritten */
    uint8_t* greenPlane;
    uint8_t* bluePlane;
    const uint8_t* redPlaneEnd; /* pixels are processed while red < end */
    int16_t hueShift;           /* 1/255 of a full turn; beyond +-255 acts as +-255 */
    int16_t saturationShift;    /* 1/255 of the full range */
    int16_t lightnessShift;     /* 1/255 of the full range */
} HslParams;

#if PLANEFX_ABI32
PLANEFX_STATIC_ASSERT(offsetof(HslParams, redPlaneEnd) == 12, "HslParams layout");
PLANEFX_STATIC_ASSERT(offsetof(HslParams, hueShift) == 16, "HslParams layout");
PLANEFX_STATIC_ASSERT(offsetof(HslParams, saturationShift) == 18, "HslParams layout");
PLANEFX_STATIC_ASSERT(offsetof(HslParams, lightnessShift) == 20, "HslParams layout");
#endif

typedef void (*iHSL0_fn)(HslParams* params);
typedef void (*RGB2HSL_fn)(int red, int green, int blue, float* hue, float* saturation, float* lightness);
typedef void (*HSL2RGB_fn)(uint8_t* red, uint8_t* green, uint8_t* blue, float hue, float saturation, float lightness);

PLANEFX_API void iHSL0(HslParams* params);
/* Only the low 8 bits of each channel are used; hue is in (0, 1] or -1. */
PLANEFX_API void RGB2HSL(int red, int green, int blue, float* hue, float* saturation, float* lightness);
PLANEFX_API void HSL2RGB(uint8_t* red, uint8_t* green, uint8_t* blue, float hue, float saturation, float lightness);

#endif
