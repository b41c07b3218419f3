# Every test gets its own config folder so that it never sees the user's
# settings, and Qt tests run without a display.
function(quorbel_test_env name)
  set(cfg "${CMAKE_BINARY_DIR}/test-config/${name}")
  file(MAKE_DIRECTORY "${cfg}")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${cfg};ASAN_OPTIONS=detect_leaks=0"
    TIMEOUT 300)
endfunction()

# quorbel_test_screen(name): the test's windows on one offscreen screen of
# 1280 x 800 with window frames, as a laptop's, instead of the platform's
# 800 x 800 without.
function(quorbel_test_screen name)
  set_property(TEST ${name} PROPERTY ENVIRONMENT_MODIFICATION
    "QT_QPA_PLATFORM=set:offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/screen-1280x800.json")
endfunction()

# quorbel_add_gtest(name SOURCES ... LIBS ...)
function(quorbel_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  quorbel_test_env(${name})
endfunction()

# quorbel_add_qtest(name SOURCES ... LIBS ...): a Qt Test case object per file.
function(quorbel_add_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test Qt6::Widgets)
  add_test(NAME ${name} COMMAND ${name})
  quorbel_test_env(${name})
endfunction()

# Adds every direct subfolder of the current one that has a CMakeLists.txt, so
# each area owns its own folder and nobody edits a shared list.
macro(quorbel_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt")
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# quorbel_add_fuzz(name SOURCE file LIBS ... ARGS ...): a libFuzzer target
# and a test that runs it briefly on the seed corpus in ./corpus; inputs it
# finds go to the build tree, never the source tree.
function(quorbel_add_fuzz name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS;ARGS" ${ARGN})
  add_executable(${name} ${F_SOURCE})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  file(MAKE_DIRECTORY ${work_corpus})
  add_test(NAME ${name} COMMAND ${name} -runs=20000 ${F_ARGS} ${work_corpus} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
