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

# Test code: at -O1 in the optimised builds, which takes about 30 % less compile
# time than -O2 (the tests spend their time in the libraries, which keep
# -O2). Test binaries reuse the precompiled GoogleTest headers of
# tests/CMakeLists.txt; the test support libraries, compiled as position-
# independent code, parse them themselves.
function(tarvel_test_code name)
  target_compile_options(${name} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo,Release>>:-O1>)
  # GCC 12 at -O1 takes the copies of std::string in the tests' case tables
  # for overruns of the string, and their memcpy for overflows (it does not
  # at -O2).
  set(false_alarms -Wno-array-bounds -Wno-stringop-overflow)
  target_compile_options(${name} PRIVATE "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:${false_alarms}>")
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${name} REUSE_FROM tarvel_test_pch)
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
  tarvel_test_code(${name})
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()

# A GoogleTest binary linked with the MPI process exchange, run under mpiexec
# with each of the given process counts. A WRAPPER script, when given, is
# run instead with mpiexec, its process-count flag, the count and the binary.
function(tarvel_mpi_test name)
  cmake_parse_arguments(ARG "" "WRAPPER" "DEPENDS;NPROCS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/mpi/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} exchange_mpi tarvel_test_main_mpi)
  tarvel_test_code(${name})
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
  set(launcher "")
  if(ARG_WRAPPER)
    set(launcher sh ${ARG_WRAPPER})
  endif()
  foreach(n IN LISTS ARG_NPROCS)
    add_test(NAME ${name}_np${n}
      COMMAND ${launcher} ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${n} $<TARGET_FILE:${name}>)
    set_tests_properties(${name}_np${n} PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 300 PROCESSORS ${n})
  endforeach()
endfunction()
