# One warning list for every target of the project.
add_library(vyr_warnings INTERFACE)
target_compile_options(vyr_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
  -Wmissing-declarations)
if(VYR_WERROR)
  target_compile_options(vyr_warnings INTERFACE -Werror)
endif()

# vyr_library(NAME name SRCS ... DEPS ...): a static library with the alias vyr::name.
function(vyr_library)
  cmake_parse_arguments(L "" "NAME" "SRCS;DEPS" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SRCS})
  add_library(vyr::${L_NAME} ALIAS ${L_NAME})
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} PRIVATE vyr_warnings)
endfunction()

# vyr_test(NAME name SRCS ... DEPS ... [ENV ...] [LABELS ...]): a GoogleTest binary whose
# cases CTest lists one by one.
function(vyr_test)
  cmake_parse_arguments(T "" "NAME" "SRCS;DEPS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SRCS})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main vyr_warnings)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  # The discovery script flattens its PROPERTIES into one list, which splits an
  # environment of several variables. A second include file, read after the discovered
  # list, sets the whole environment on every case instead.
  if(T_ENV)
    set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_env.cmake")
    file(WRITE "${env_file}"
      "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT [==[${T_ENV}]==])\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
  endif()
endfunction()
