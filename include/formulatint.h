/* formulatint: per-pixel colour expressions.
 *
 * The host fills a MathColorParams block and calls iMathColor0 once per
 * frame. The module keeps its expression state (variables, the last value,
 * the random generator) for as long as it stays loaded, so calls into one
 * loaded module must not overlap. */
#ifndef PLANEFX_FORMULATINT_H
#define PLANEFX_FORMULATINT_H

#include "planefx_abi.h"

/* Longest expression text the effect evaluates; a field holding more (or no
 * terminator within its 256 bytes) makes iMathColor0 return untouched. */
#define FORMULATINT_MAX_EXPR 126

typedef struct MathColorParams {
    uint8_t* redPlane; /* read and rewritten in place */
    uint8_t* greenPlane;
    uint8_t* bluePlane;
    uint32_t reserved; /* never read by the effect */
    char redExpr[256]; /* zero-terminated expression texts */
    char greenExpr[256];
    char blueExpr[256];
    int16_t width;       /* pixels per row */
    int16_t pitch;       /* bytes from one row start to the next, all planes */
    int16_t height;      /* rows */
    int16_t frameNumber; /* the variable `frame` */
} MathColorParams;

#if PLANEFX_ABI32
PLANEFX_STATIC_ASSERT(offsetof(MathColorParams, reserved) == 12, "MathColorParams layout");
PLANEFX_STATIC_ASSERT(offsetof(MathColorParams, redExpr) == 16, "MathColorParams layout");
PLANEFX_STATIC_ASSERT(offsetof(MathColorParams, greenExpr) == 272, "MathColorParams layout");
PLANEFX_STATIC_ASSERT(offsetof(MathColorParams, blueExpr) == 528, "MathColorParams layout");
PLANEFX_STATIC_ASSERT(offsetof(MathColorParams, width) == 784, "MathColorParams layout");
PLANEFX_STATIC_ASSERT(offsetof(MathColorParams, pitch) == 786, "MathColorParams layout");
PLANEFX_STATIC_ASSERT(offsetof(MathColorParams, height) == 788, "MathColorParams layout");
PLANEFX_STATIC_ASSERT(offsetof(MathColorParams, frameNumber) == 790, "MathColorParams layout");
PLANEFX_STATIC_ASSERT(sizeof(MathColorParams) == 792, "MathColorParams layout");
#endif

typedef void (*iMathColor0_fn)(MathColorParams* params);

PLANEFX_API void iMathColor0(MathColorParams* params);
/* Result of the module's last evaluation: 0 accepted, 1 abandoned. */
PLANEFX_API int16_t gParseErr;

#endif
