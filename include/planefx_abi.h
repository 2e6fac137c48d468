/* Shared conventions of the planefx module headers.
 *
 * Every block is a plain C struct whose field order and widths are part of
 * the ABI. On a 32-bit target each block has exactly its historical layout;
 * on a 64-bit target only the pointers widen. The static assertions in each
 * header pin the 32-bit offsets. */
#ifndef PLANEFX_ABI_H
#define PLANEFX_ABI_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
#define PLANEFX_EXTERN_C extern "C"
#define PLANEFX_STATIC_ASSERT static_assert
#else
#define PLANEFX_EXTERN_C extern
#define PLANEFX_STATIC_ASSERT _Static_assert
#endif

/* Marks the names a module exports; everything else in a module is hidden
 * (on Windows: left out of the DLL's export table). */
#if defined(PLANEFX_BUILDING_MODULE) && defined(_WIN32)
#define PLANEFX_API PLANEFX_EXTERN_C __declspec(dllexport)
#elif defined(PLANEFX_BUILDING_MODULE)
#define PLANEFX_API PLANEFX_EXTERN_C __attribute__((visibility("default")))
#else
#define PLANEFX_API PLANEFX_EXTERN_C
#endif

#if UINTPTR_MAX == 0xffffffffu
#define PLANEFX_ABI32 1
#else
#define PLANEFX_ABI32 0
#endif

#endif
