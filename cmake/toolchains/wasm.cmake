# WebAssembly with Emscripten (Debian: emscripten), for the playground in
# the browser (web/) and the digest corpus under Node.js. The toolchain's
# own platform file comes from the directory of the emcc on PATH (Debian's
# is a link into it); the programs built run under node. Node 18 and later
# have a fetch of their own, which Emscripten 3.1.6's loader mistakes for a
# browser's: switched off for the runs here.
find_program(PLANEFX_EMCC emcc REQUIRED)
get_filename_component(planefx_emcc_real "${PLANEFX_EMCC}" REALPATH)
get_filename_component(planefx_emscripten_root "${planefx_emcc_real}" DIRECTORY)
find_program(PLANEFX_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PLANEFX_NODE};--no-experimental-fetch" CACHE STRING
  "How the programs built for WebAssembly run on this machine")
include("${planefx_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
