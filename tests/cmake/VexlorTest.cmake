# vexlor_add_gtest(<name> SOURCES ... [LIBS ...] [NETNS] [PRIVATE_DEV] [S7_ENGINES])
#
# Builds a GoogleTest binary against the library and registers its cases with
# CTest. NETNS runs it through tests/netns-run; PRIVATE_DEV also gives it a
# private /dev so it may bind /dev/log. S7_ENGINES registers the cases a second
# time, prefixed "Snap7Engine.", on Snap7's client (tests/support/S7EngineUnderTest.h).
include(GoogleTest)

set(VEXLOR_NETNS_RUN "${PROJECT_SOURCE_DIR}/tests/netns-run")

function(vexlor_add_gtest name)
    cmake_parse_arguments(ARG "NETNS;PRIVATE_DEV;S7_ENGINES" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vexlor_internal GTest::gtest GTest::gmock
        GTest::gtest_main ${ARG_LIBS} vexlor_build_options)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${name} PRIVATE
        VEXLOR_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    set(launcher "")
    set(props "")
    if(ARG_NETNS OR ARG_PRIVATE_DEV)
        set(launcher ${VEXLOR_NETNS_RUN})
    endif()
    if(ARG_PRIVATE_DEV)
        list(APPEND props ENVIRONMENT VEXLOR_PRIVATE_DEV=1)
    endif()
    if(launcher)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES TIMEOUT 120 ${props})
    if(ARG_S7_ENGINES)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
            TEST_PREFIX "Snap7Engine."
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES TIMEOUT 120 ${props} ENVIRONMENT VEXLOR_TEST_S7_ENGINE=snap7)
    endif()
endfunction()
