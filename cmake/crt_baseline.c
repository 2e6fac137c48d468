/* An empty DLL: its import table is what the C runtime's start-up code of
 * every DLL imports by itself (see planefx_module.cmake). */
int planefx_crt_baseline;
