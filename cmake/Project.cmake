# Helpers shared by every folder's CMakeLists.txt.

set(PROJECT_TEST_RUNNER ${CMAKE_SOURCE_DIR}/tests/support/run-test)
set(PROJECT_TEST_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set(TEST_LABEL "" CACHE STRING "Build and register only the tests with this label (e.g. threads)")

# Whether a test with these labels belongs to this build (TEST_LABEL picks one label).
function(_project_test_wanted out)
    if(TEST_LABEL AND NOT TEST_LABEL IN_LIST ARGN)
        set(${out} OFF PARENT_SCOPE)
    else()
        set(${out} ON PARENT_SCOPE)
    endif()
endfunction()

# project_folder_library(<name> [DEPS <targets...>])
# A static library of every .cpp and .c in the current folder. With no sources
# yet it is an interface library, so dependants link either way.
function(project_folder_library name)
    cmake_parse_arguments(arg "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${arg_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${arg_DEPS})
    endif()
endfunction()

# project_program(<name> SOURCES <files...> DEPS <targets...>): build/<name>
function(project_program name)
    cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# project_tool(<name> SOURCES <files...> DEPS <targets...>): build/tools/<name>
function(project_tool name)
    cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endfunction()

# Test code is most of what the build compiles: line tables are all it needs, and its own speed
# matters little beside the code it calls (-O1 halves its compile time in optimised builds).
# -pthread, which some dependencies add, only defines _REENTRANT: every test gets it, so that all
# of them compile with the same flags as the shared header below.
set(PROJECT_TEST_COMPILE_OPTIONS -g1 $<$<CONFIG:RelWithDebInfo,Release>:-O1> -pthread)

# GoogleTest's header, precompiled once for every test: parsing it is most of a small test's cost.
# GCC only (where flags differ it warns and reads the header itself). Not with a compiler launcher:
# ccache would hash this build folder's copy of it, and builds in other folders share no test.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/project_test_pch.cpp CONTENT "")
    add_library(project_test_pch OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/project_test_pch.cpp)
    target_link_libraries(project_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_compile_options(project_test_pch PRIVATE ${PROJECT_TEST_COMPILE_OPTIONS})
    target_precompile_headers(project_test_pch PRIVATE <gtest/gtest.h>)
endif()

# Options shared by project_test and project_command_test:
#   DISPLAY  run under a private Xvfb server (llvmpipe)
#   AUDIO    give PortAudio/ALSA a default device that writes $TEST_AUDIO_WAV
#   NOLEAKS  no LeakSanitizer in the sanitizer build (drivers unloaded before the report)
#   LABELS   ctest labels; use the subsystem ("core", "quill", "skelvane", ...) and
#            "threads" for tests that the ThreadSanitizer run should take
function(_project_add_test name display audio noleaks labels timeout)
    set(runner ${PROJECT_TEST_RUNNER})
    if(display)
        list(APPEND runner --display)
    endif()
    if(audio)
        list(APPEND runner --audio)
    endif()
    list(APPEND runner --)
    add_test(NAME ${name} COMMAND ${runner} ${ARGN})
    set(asan "halt_on_error=1:detect_stack_use_after_return=1")
    if(noleaks OR audio)
        string(APPEND asan ":detect_leaks=0")
    endif()
    set(env
        "ASAN_OPTIONS=${asan}"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
        "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan.supp"
        "SOURCE_DIR=${CMAKE_SOURCE_DIR}"
        "BUILD_DIR=${CMAKE_BINARY_DIR}"
        "PYTHON=${Python3_EXECUTABLE}")
    if(noleaks OR audio)
        list(APPEND env "LSAN_OPTIONS=detect_leaks=0")
    else()
        list(APPEND env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")
    endif()
    if(NOT timeout)
        set(timeout 300)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

# project_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS ...] [ARGS ...]
#              [TIMEOUT s] [DISPLAY] [AUDIO] [NOLEAKS])
# A GoogleTest executable build/tests/<name>, one ctest entry.
function(project_test name)
    cmake_parse_arguments(arg "DISPLAY;AUDIO;NOLEAKS" "TIMEOUT" "SOURCES;DEPS;LABELS;ARGS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_TEST_OUTPUT_DIRECTORY})
    target_compile_options(${name} PRIVATE ${PROJECT_TEST_COMPILE_OPTIONS})
    if(TARGET project_test_pch)
        target_precompile_headers(${name} REUSE_FROM project_test_pch)
    endif()
    # A test of another label stays a target (folders may add to it) but is neither built nor run.
    _project_test_wanted(wanted ${arg_LABELS})
    if(NOT wanted)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    _project_add_test(${name} "${arg_DISPLAY}" "${arg_AUDIO}" "${arg_NOLEAKS}" "${arg_LABELS}" "${arg_TIMEOUT}"
        $<TARGET_FILE:${name}> ${arg_ARGS})
endfunction()

# project_command_test(<name> COMMAND <cmd...> [LABELS ...] [TIMEOUT s] [DISPLAY] [AUDIO] [NOLEAKS]
#                      [UNCHECKED])
# Any command (a script, a program) as one ctest entry.
#   UNCHECKED  not in sanitizer builds: the test runs none of our compiled code (a generator
#              checked against other programs), measures the shows' own data over their
#              whole length, whose code other tests run under the sanitizers, or times a
#              show's sound against real time, which a sanitizer's slowdown breaks
function(project_command_test name)
    cmake_parse_arguments(arg "DISPLAY;AUDIO;NOLEAKS;UNCHECKED" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
    _project_test_wanted(wanted ${arg_LABELS})
    if(NOT wanted OR (arg_UNCHECKED AND SANITIZE))
        return()
    endif()
    _project_add_test(${name} "${arg_DISPLAY}" "${arg_AUDIO}" "${arg_NOLEAKS}" "${arg_LABELS}" "${arg_TIMEOUT}"
        ${arg_COMMAND})
endfunction()

# project_benchmark(<name> SOURCES <files...> [DEPS <targets...>]): build/bench/<name>
function(project_benchmark name)
    cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_DEPS} benchmark::benchmark Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    # Sanitizer builds run tests, not benchmarks.
    if(SANITIZE)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endfunction()

# project_require_targets(<targets...>): a configure error when one of the
# targets the current folder's tests use is missing or is not yet a real
# (static) library, so that no test disappears without a word. The check runs
# once every folder is added, so a target may be defined in a later folder.
function(project_require_targets)
    # A deferred call reads its arguments when it runs: pass the values.
    set(call "_project_check_targets [[${CMAKE_CURRENT_SOURCE_DIR}]]")
    foreach(t IN LISTS ARGN)
        string(APPEND call " [[${t}]]")
    endforeach()
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL ${call})")
endfunction()

function(_project_check_targets folder)
    foreach(t IN LISTS ARGN)
        if(NOT TARGET ${t})
            message(FATAL_ERROR "${folder}: the tests need the target ${t}, which does not exist")
        endif()
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            message(FATAL_ERROR "${folder}: the tests need ${t} to have sources")
        endif()
    endforeach()
endfunction()
