# Helpers shared by the component CMakeLists files.

# delver_add_gtest(<name> SOURCES <files...> LIBS <libs...> [ENV <k=v>...] [FIXTURES <f>...] [TIMEOUT <s>])
# One Windows test executable, run by ctest under wine.
function(delver_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(env "TZ=" "FIXTURES=${CMAKE_BINARY_DIR}/fixtures" "SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# delver_add_fixture_script(<fixture name> <script> [args...])
# Runs a bash script on the build machine (not under wine) that writes test
# images into ${CMAKE_BINARY_DIR}/fixtures; tests name it in FIXTURES.
function(delver_add_fixture_script fixture script)
  add_test(NAME fixture_${fixture}
           COMMAND bash ${script} ${CMAKE_BINARY_DIR}/fixtures ${ARGN}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(fixture_${fixture} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 900)
endfunction()
