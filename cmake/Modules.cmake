# Helpers shared by the module folders. A module's sources are every .cpp below its folder, so a new
# file needs no edit of a CMakeLists.txt.

# strandel_units(TARGET): the target's files compile eight to a unit, which parses the headers they
# share once for the eight (a third to a half of a build's time). Files of one unit share one
# namespace scope: helpers in anonymous namespaces need names of their own. A file that cannot share
# a unit (one that includes a library's headers under other macro settings) says so with the source
# property SKIP_UNITY_BUILD_INCLUSION.
function(strandel_units target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Included into its unit, a file counts as a header to the compiler, which then warns of every
  # test fixture declared in an anonymous namespace.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# strandel_static_module(NAME [LIBS ...] [EXCLUDE files...]): static library NAME from NAME/**/*.cpp
# (but the excluded files), public headers in include/NAME, compiled in units (strandel_units).
function(strandel_static_module name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${ARG_EXCLUDE})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    strandel_units(${name})
  else()
    # A module whose sources have not been written yet is a header-only placeholder.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY STRANDEL_MODULE_LIBS ${name})
endfunction()

# strandel_test_options(TARGET): the code under test keeps the build's optimisation; the test
# bodies, macro-heavy and run once, compile in about half the time at -O1 with line tables only.
function(strandel_test_options target)
  target_compile_options(${target} PRIVATE -O1 -g1)
endfunction()

# The test properties of a test that keeps a core busy while it runs: one slot of the "cores" that
# scripts/test hands CTest in a resource file (as many as the machine has). CTest then runs that many
# of them at once, and the tests that mostly wait in real time ("# ctest-waits" in a peer script) in
# the further slots of its -j, so a 2-core machine is not left idle for minutes while a store is held
# down. A plain `ctest` without the resource file ignores the property and counts every test alike.
set(STRANDEL_CORE_BOUND RESOURCE_GROUPS cores:1)

# strandel_module_tests(MODULE [PEER_SUITES filter] [LIBS ...]): one GoogleTest binary MODULE_tests
# from tests/MODULE/*.cpp, and one CTest test per tests/MODULE/peer_*.sh script. Peer scripts get the
# build's bin folder in BIN_DIR and exit 77 (reported as skipped) only when their peer is missing.
# PEER_SUITES is a gtest filter (e.g. "*Peer*") of the suites that only make sense inside a peer
# script, which starts their peers and runs them itself: they are not registered on their own, so a
# "Skipped" in CTest's summary always means a peer is missing, never a test run out of its script.
# The test files compile eight to a unit (strandel_units).
function(strandel_module_tests module)
  cmake_parse_arguments(ARG "" "PEER_SUITES" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_executable(${module}_tests ${sources})
    target_link_libraries(${module}_tests PRIVATE ${module} ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${module}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
    strandel_test_options(${module}_tests)
    strandel_units(${module}_tests)
    target_compile_definitions(${module}_tests PRIVATE
      TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    set(filter "")
    if(ARG_PEER_SUITES)
      set(filter TEST_FILTER "-${ARG_PEER_SUITES}")
    endif()
    gtest_discover_tests(${module}_tests ${filter} PROPERTIES LABELS ${module} ${STRANDEL_CORE_BOUND} DISCOVERY_TIMEOUT 60)
  endif()
  file(GLOB peers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/peer_*.sh)
  foreach(script ${peers})
    get_filename_component(stem ${script} NAME_WE)
    add_test(NAME ${module}.${stem} COMMAND bash ${script})
    set_tests_properties(${module}.${stem} PROPERTIES LABELS "${module};peer" SKIP_RETURN_CODE 77
      ENVIRONMENT "BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};SOURCE_DIR=${PROJECT_SOURCE_DIR};TCP_NODELAY=1")
    # A script whose corpus takes long on a loaded machine says so in a line "# ctest-timeout: SECONDS".
    file(STRINGS ${script} timeout_line LIMIT_COUNT 1 REGEX "^# ctest-timeout: [0-9]+$")
    if(timeout_line)
      string(REGEX REPLACE "^# ctest-timeout: " "" seconds "${timeout_line}")
      set_tests_properties(${module}.${stem} PROPERTIES TIMEOUT ${seconds})
    endif()
    # A script that spends its time waiting in real time (a store held down for minutes, a slow line,
    # a pacing it checks) says so in a line "# ctest-waits": it takes no core of its own (see
    # STRANDEL_CORE_BOUND), so scripts/test runs it beside those that do.
    file(STRINGS ${script} waits_line LIMIT_COUNT 1 REGEX "^# ctest-waits$")
    if(NOT waits_line)
      set_tests_properties(${module}.${stem} PROPERTIES ${STRANDEL_CORE_BOUND})
    endif()
  endforeach()
endfunction()

# strandel_tool(NAME DIR [LIBS ...]): a command-line tool from every .cpp in DIR, compiled in units. Sub-commands
# register themselves (see tests/tools/common/ToolCommand.h), so adding one is adding a file.
function(strandel_tool name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/tools/common/ToolMain.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools/common)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  strandel_units(${name})
endfunction()
