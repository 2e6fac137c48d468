# planefx_add_module(NAME
#   SOURCES src...            sources of the module
#   EXPORTS sym...            the only names the module may export
#   [LIBM])                   the module may need libm
#
# Builds NAME.so into ${PLANEFX_MODULE_DIR} with the flags every module needs
# for byte-exact results, and a static library NAME_impl from the same
# sources with the same flags, so tests can reach non-exported routines.
# Registers the test NAME.exports, which checks the dynamic symbols and the
# library dependencies of the built module.

# No contraction into fused multiply-adds and no fast-math: either changes
# result bytes. No library calls the compiler might invent (loop idioms
# turned into memset/memcpy), no exceptions, no RTTI.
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
  -ffp-contract=off
  -fno-fast-math
  ${PLANEFX_NO_LOOP_IDIOMS}
  -fno-stack-protector
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
  -Wall -Wextra)

function(planefx_add_module name)
  cmake_parse_arguments(M "LIBM" "" "SOURCES;EXPORTS" ${ARGN})

  foreach(kind impl module)
    if(kind STREQUAL impl)
      set(tgt ${name}_impl)
      add_library(${tgt} STATIC ${M_SOURCES})
      set_target_properties(${tgt} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
      set(tgt ${name})
      add_library(${tgt} MODULE ${M_SOURCES})
      set_target_properties(${tgt} PROPERTIES
        PREFIX "" SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY ${PLANEFX_MODULE_DIR})
      # The modules link nothing of the C++ runtime: only libc and, where
      # needed, libm. Runtime helpers of the compiler come in statically.
      # (A sanitizer build links its runtime instead and skips the check.)
      if(NOT PLANEFX_SANITIZE)
        target_link_options(${tgt} PRIVATE
          -nodefaultlibs -static-libgcc -Wl,--as-needed -Wl,-z,defs)
        target_link_libraries(${tgt} PRIVATE c gcc)
      endif()
      if(M_LIBM)
        target_link_libraries(${tgt} PRIVATE m)
      endif()
      install(TARGETS ${tgt} LIBRARY DESTINATION ${PLANEFX_MODULE_INSTALL_DIR})
    endif()
    set_target_properties(${tgt} PROPERTIES
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(${tgt} PRIVATE PLANEFX_BUILDING_MODULE)
    target_compile_options(${tgt} PRIVATE ${PLANEFX_MODULE_COMPILE_OPTIONS})
    target_include_directories(${tgt} PUBLIC
      ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${tgt} PRIVATE ${PROJECT_SOURCE_DIR}/common)
  endforeach()
  if(M_LIBM)
    target_link_libraries(${name}_impl PUBLIC m)
  endif()

  if(PLANEFX_BUILD_TESTS AND NOT PLANEFX_SANITIZE)
    string(REPLACE ";" "," exports "${M_EXPORTS}")
    add_test(NAME ${name}.exports
      COMMAND ${CMAKE_COMMAND}
        -DMODULE=$<TARGET_FILE:${name}>
        -DEXPORTS=${exports}
        -DLIBM=${M_LIBM}
        -P ${PROJECT_SOURCE_DIR}/cmake/check_module_symbols.cmake)
  endif()
endfunction()

# planefx_add_gtest(NAME SOURCES src... [LIBS lib...] [MODULES module...])
# A GoogleTest executable whose cases become separate CTest tests (so each
# case runs in its own process, with fresh module state). MODULES are built
# modules the test loads with dlopen; they are built before the test.
function(planefx_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;MODULES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE planefx_test_support GTest::gtest_main ${T_LIBS})
  foreach(m IN LISTS T_MODULES)
    add_dependencies(${name} ${m})
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
endfunction()

# planefx_add_bench(NAME SOURCES src... [LIBS lib...] [MODULES module...])
function(planefx_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;MODULES" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  foreach(m IN LISTS B_MODULES)
    add_dependencies(${name} ${m})
  endforeach()
endfunction()
