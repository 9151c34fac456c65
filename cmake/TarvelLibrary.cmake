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
