# Warnings apply to our own code only; third-party headers come in as SYSTEM includes.
function(nro_warnings target)
  # GCC 12 reports false -Wrestrict overlaps inside libstdc++'s string code when inlining,
  # and false -Wmaybe-uninitialized inside std::function and std::regex under the
  # sanitizers; those stay warnings.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
                                           $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
endfunction()

# nro_library(<name> SOURCES ... DEPS ...): one static library per layer folder.
function(nro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  nro_warnings(${name})
endfunction()

# nro_test(<name> SOURCES ... DEPS ... [LABELS ...]): a GoogleTest executable whose cases
# CTest lists one by one. Tests run with the source tree's fixtures at hand.
function(nro_test name)
  if(NOT NRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} nro_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE NRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             NRO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  nro_warnings(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120)
endfunction()
