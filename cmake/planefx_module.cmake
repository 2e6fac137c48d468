# planefx_add_module(NAME
#   SOURCES src...            sources of the module
#   EXPORTS sym...            the only names the module may export)
#
# Builds NAME.so (NAME.dll on Windows) into ${PLANEFX_MODULE_DIR} with the
# flags every module needs for byte-exact results, and a static library
# NAME_impl from the same sources with the same flags, so tests can reach
# non-exported routines. The module links planefx_module_runtime (below)
# first. Registers the test NAME.exports, which checks the exported and
# imported symbols and the library dependencies of the built module, and
# the install rule.
#
# Every module is registered once, in the global property PLANEFX_MODULES
# (in the order they were added), with its EXPORTS as the target property
# PLANEFX_EXPORTS. Whatever needs the list of
# modules reads it from there: the host's dependencies, the tests of each
# module, the digest test.
#
# A source that needs other instruction sets (an AVX2 path chosen at run
# time) takes them per file, for both targets at once:
#   set_source_files_properties(x_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
# or per function with __attribute__((target("avx2,fma"))); either way the
# flags below still apply, and NAME.exports checks the result.

# The flags of everything that computes result bytes (no contraction, no
# fast-math) are set once in the top-level CMakeLists.txt. Here: what only
# the modules need. No library calls the compiler might invent from loops
# (copies and fills turned into memcpy/memset; each compiler has its own
# switch for that), no exceptions, no RTTI, no stack protector (it calls
# into libc).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(PLANEFX_NO_LOOP_IDIOMS -fno-tree-loop-distribute-patterns)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Only these three: a plain -fno-builtin would also turn fabs and sqrt
  # into library calls.
  set(PLANEFX_NO_LOOP_IDIOMS -fno-builtin-memcpy -fno-builtin-memmove -fno-builtin-memset)
else()
  message(FATAL_ERROR "The modules build with GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}.")
endif()
set(PLANEFX_MODULE_COMPILE_OPTIONS
  ${PLANEFX_NO_LOOP_IDIOMS}
  -fno-stack-protector
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>)
if(WIN32)
  # GCC cannot align the stack beyond 16 bytes on 64-bit Windows, so the
  # 32-byte vectors of an AVX path must not be moved with aligned moves.
  list(APPEND PLANEFX_MODULE_COMPILE_OPTIONS -Wa,-muse-unaligned-vector-move)
  if(PLANEFX_32BIT)
    # 32-bit Windows hosts call with a stack aligned to 4 bytes only.
    list(APPEND PLANEFX_MODULE_COMPILE_OPTIONS -mincoming-stack-boundary=2)
  endif()
endif()

if(WIN32)
  set(PLANEFX_MODULE_SUFFIX ".dll")
  set(PLANEFX_CHECK_MODULE ${PROJECT_SOURCE_DIR}/cmake/check_dll_symbols.cmake)
else()
  set(PLANEFX_MODULE_SUFFIX ".so")
  set(PLANEFX_CHECK_MODULE ${PROJECT_SOURCE_DIR}/cmake/check_module_symbols.cmake)
endif()

# What a module carries of a run-time library: the memory routines a
# compiler may call even in freestanding code (common/module_runtime.cpp).
# (The mathematics is the modules' own, common/portable_math.h and
# exact_fma.h, on every platform: no module calls a mathematical library.)
# An archive, so that each module takes only the parts it calls.
# -fno-builtin: the definitions are not the functions the compiler knows
# under those names.
add_library(planefx_module_runtime STATIC
  ${PROJECT_SOURCE_DIR}/common/module_runtime.cpp)
set_target_properties(planefx_module_runtime PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(planefx_module_runtime PRIVATE ${PLANEFX_MODULE_COMPILE_OPTIONS} -fno-builtin
  -ffunction-sections)
target_link_libraries(planefx_module_runtime PRIVATE planefx_warnings)

function(planefx_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;EXPORTS" ${ARGN})
  if(NOT M_SOURCES OR NOT M_EXPORTS)
    message(FATAL_ERROR "planefx_add_module(${name}) needs SOURCES and EXPORTS.")
  endif()

  # WebAssembly has no modules loaded at run time: there each module is
  # its static library alone, linked into the programs that run it.
  if(EMSCRIPTEN)
    set(kinds impl)
  else()
    set(kinds impl module)
  endif()
  foreach(kind IN LISTS kinds)
    if(kind STREQUAL impl)
      set(tgt ${name}_impl)
      add_library(${tgt} STATIC ${M_SOURCES})
      set_target_properties(${tgt} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
      set(tgt ${name})
      add_library(${tgt} MODULE ${M_SOURCES})
      # Linked first: what the module takes from it comes from there, not
      # from a C library.
      target_link_libraries(${tgt} PRIVATE planefx_module_runtime)
      set_target_properties(${tgt} PROPERTIES
        PREFIX "" SUFFIX ${PLANEFX_MODULE_SUFFIX}
        LIBRARY_OUTPUT_DIRECTORY ${PLANEFX_MODULE_DIR}
        PLANEFX_EXPORTS "${M_EXPORTS}")
      if(WIN32)
        # Nothing but the C runtime (msvcrt.dll) and the system: the
        # compiler's own runtime is linked in, and only the names marked
        # for export are exported. Stripped of the debugging information
        # that the static runtime brings along (some 70 KB).
        target_link_options(${tgt} PRIVATE
          -static -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols -Wl,--gc-sections -s)
      else()
        # Exactly the EXPORTS in the dynamic symbol table, whatever else
        # the compiler leaves visible (an unoptimised Clang build keeps
        # the C++ library's inline templates, such as std::bit_cast, out of
        # line and visible).
        set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
        list(JOIN M_EXPORTS "; " names)
        file(CONFIGURE OUTPUT ${version_script} CONTENT "{ global: ${names}; local: *; };\n")
        target_link_options(${tgt} PRIVATE -Wl,--version-script=${version_script})
        set_property(TARGET ${tgt} APPEND PROPERTY LINK_DEPENDS ${version_script})
      endif()
      if(NOT WIN32 AND NOT PLANEFX_SANITIZE)
        # Only libc; runtime helpers of the compiler come in statically. (A sanitizer build links its runtime instead
        # and skips the check.)
        target_link_options(${tgt} PRIVATE
          -nodefaultlibs -Wl,--as-needed -Wl,-z,defs)
        target_link_libraries(${tgt} PRIVATE c gcc)
      endif()
      install(TARGETS ${tgt} LIBRARY DESTINATION ${PLANEFX_MODULE_INSTALL_DIR})
    endif()
    set_target_properties(${tgt} PROPERTIES
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(${tgt} PRIVATE PLANEFX_BUILDING_MODULE)
    target_compile_options(${tgt} PRIVATE ${PLANEFX_MODULE_COMPILE_OPTIONS})
    target_link_libraries(${tgt} PRIVATE planefx_warnings)
    target_include_directories(${tgt} PUBLIC
      ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${tgt} PRIVATE ${PROJECT_SOURCE_DIR}/common)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PLANEFX_MODULES ${name})

  if(PLANEFX_BUILD_TESTS AND NOT PLANEFX_SANITIZE AND NOT EMSCRIPTEN)
    string(REPLACE ";" "," exports "${M_EXPORTS}")
    set(baseline "")
    if(WIN32)
      set(baseline -DBASELINE=$<TARGET_FILE:planefx_crt_baseline>)
    endif()
    add_test(NAME ${name}.exports
      COMMAND ${CMAKE_COMMAND}
        -DMODULE=$<TARGET_FILE:${name}>
        -DEXPORTS=${exports}
        ${baseline}
        -P ${PLANEFX_CHECK_MODULE})
  endif()
endfunction()

# On Windows the C runtime's start-up code of every DLL imports a few
# functions of its own (for its atexit table and relocations). An empty DLL
# built the same way shows which: the check allows exactly those.
if(WIN32 AND PLANEFX_BUILD_TESTS)
  add_library(planefx_crt_baseline MODULE ${PROJECT_SOURCE_DIR}/cmake/crt_baseline.c)
  set_target_properties(planefx_crt_baseline PROPERTIES PREFIX "" SUFFIX ".dll")
  target_link_options(planefx_crt_baseline PRIVATE -static -static-libgcc -Wl,--exclude-all-symbols)
endif()

# planefx_add_gtest(NAME SOURCES src... [LIBS lib...] [MODULES module...]
#                   [EXHAUSTIVE case...] [GUARDED case...])
# A GoogleTest executable whose cases become separate CTest tests (so each
# case runs in its own process, with fresh module state). MODULES are built
# modules the test loads with dlopen; they are built before the test.
# EXHAUSTIVE names the cases (GoogleTest filter patterns) that walk a whole
# domain; they carry the CTest label "exhaustive", which every variant but
# the default one leaves out. GUARDED names the cases (patterns as well)
# that run with PLANEFX_GUARD_PLANES set: every plane that FFmpeg's
# libraries may touch against a page that faults (media/plane_memory.h).
function(planefx_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;MODULES;EXHAUSTIVE;GUARDED" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE planefx_test_support GTest::gtest_main planefx_warnings ${T_LIBS})
  foreach(m IN LISTS T_MODULES)
    add_dependencies(${name} ${m})
  endforeach()
  if(T_EXHAUSTIVE OR T_GUARDED)
    string(REPLACE ";" ":" others "${T_EXHAUSTIVE};${T_GUARDED}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "-${others}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
  endif()
  if(T_EXHAUSTIVE)
    string(REPLACE ";" ":" exhaustive "${T_EXHAUSTIVE}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "${exhaustive}"
      PROPERTIES LABELS exhaustive)
  endif()
  if(T_GUARDED)
    string(REPLACE ";" ":" guarded "${T_GUARDED}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "${guarded}"
      PROPERTIES ENVIRONMENT PLANEFX_GUARD_PLANES=1)
  endif()
endfunction()

# planefx_add_bench(NAME SOURCES src... [LIBS lib...] [MODULES module...])
function(planefx_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;MODULES" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE benchmark::benchmark planefx_warnings ${B_LIBS})
  foreach(m IN LISTS B_MODULES)
    add_dependencies(${name} ${m})
  endforeach()
endfunction()
