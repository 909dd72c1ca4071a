# ke_add_gtest(NAME <name> LABEL <label> SOURCES <files...> [LIBS <targets...>] [ENV <k=v...>] [TIMEOUT <s>])
# One GoogleTest executable, registered with CTest as one test carrying the label.
find_package(GTest QUIET)
function(ke_add_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;KE_BUILD_DIR=${CMAKE_BINARY_DIR};KE_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
  # End-to-end tests drive real windows, real players and the web engine;
  # run side by side on a loaded machine their waits run out, so they take
  # turns (the rest of the suite still runs beside them).
  if(T_LABEL STREQUAL "e2e")
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK x_display)
  endif()
endfunction()

# A window test's command prefix: the command on an X server of its own,
# whose free display Xvfb picks itself (tests/fixtures/with_x.sh), followed
# by the server's options, e.g. ${KE_WITH_X} "-screen 0 1280x1024x24" cmd.
set(KE_WITH_X bash ${CMAKE_SOURCE_DIR}/tests/fixtures/with_x.sh)
