# One static library per source folder; every .cpp in the folder belongs to it.
function(tarvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder whose first code has not arrived yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# GoogleTest and GoogleMock are parsed once per test binary instead of once per
# test source: about a second and a half of every test source's compile time.
# ccache cannot cache sources compiled with a precompiled header unless told
# to be sloppy about it, so the default is off where ccache is the launcher.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(tarvel_test_pch_default OFF)
else()
  set(tarvel_test_pch_default ON)
endif()
option(TARVEL_TEST_PCH "Precompile the GoogleTest headers for every test binary" ${tarvel_test_pch_default})
# A binary of a few sources gains less than the header takes to precompile.
function(tarvel_test_headers target)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(TARVEL_TEST_PCH AND count GREATER_EQUAL 4)
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>")
  endif()
endfunction()

# One GoogleTest binary per test folder, linked with the local process exchange.
# Every test runs in a fresh temporary working directory (see tests/support).
function(tarvel_test name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} exchange_local tarvel_test_main)
  tarvel_test_headers(${name})
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()

# A GoogleTest binary linked with the MPI process exchange, run under mpiexec
# with each of the given process counts.
function(tarvel_mpi_test name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;NPROCS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/mpi/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} exchange_mpi tarvel_test_main_mpi)
  tarvel_test_headers(${name})
  if(NOT ARG_NPROCS)
    set(ARG_NPROCS 1 2 3)
  endif()
  # Under the sanitizers the smallest and the largest count take every
  # exchange path (no neighbour, an end, a middle); the counts between only
  # repeat the division checks that the normal build runs.
  if(TARVEL_SANITIZE)
    list(GET ARG_NPROCS 0 fewest)
    list(GET ARG_NPROCS -1 most)
    set(ARG_NPROCS ${fewest})
    if(NOT most EQUAL fewest)
      list(APPEND ARG_NPROCS ${most})
    endif()
  endif()
  foreach(n IN LISTS ARG_NPROCS)
    add_test(NAME ${name}_np${n}
      COMMAND ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${n} $<TARGET_FILE:${name}>)
    set_tests_properties(${name}_np${n} PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 300 PROCESSORS ${n})
  endforeach()
endfunction()
