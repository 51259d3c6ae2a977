# Every test program labelled "tsan" is built by this target in the ThreadSanitizer build.
add_custom_target(tsan_tests)

# ovt_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [QPA <platform>])
# Builds one GoogleTest program and registers its cases with ctest. Qt draws offscreen, or on the QPA
# platform given (such as "offscreen:configfile=<file>" for another screen).
# Label "tsan" marks tests that the ThreadSanitizer build runs as well.
function(ovt_add_test name)
  cmake_parse_arguments(ARG "" "QPA" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_QPA)
    set(ARG_QPA "offscreen")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
  set(labels "${ARG_LABELS}")
  if(NOT labels)
    set(labels "unit")
  endif()
  # Tests find the sources (test peers in tools/) and the built programs through these paths.
  target_compile_definitions(${name} PRIVATE OVT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             OVT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${labels}" ENVIRONMENT "QT_QPA_PLATFORM=${ARG_QPA}"
    DISCOVERY_TIMEOUT 60)
endfunction()
