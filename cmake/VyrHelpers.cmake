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

# vyr_test(NAME name SRCS ... DEPS ... [ENV ...] [LABELS ...] [PREFIX text] [LONG regex]): a
# GoogleTest binary whose cases CTest lists one by one. PREFIX goes before every case name,
# for binaries that run the same cases in another setting. The cases whose names match LONG
# are the slowest: they carry the label `long` as well, which the quick suite leaves out.
function(vyr_test)
  cmake_parse_arguments(T "" "NAME;PREFIX;LONG" "SRCS;DEPS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SRCS})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main vyr_warnings)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}")
  # The discovery script flattens its PROPERTIES into one list, which splits a list of
  # labels or an environment of several variables. An include file, read after the
  # discovered list, sets both on every case instead.
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_props.cmake")
  file(WRITE "${props_file}"
    "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS [==[${T_LABELS}]==])\n")
  if(T_LONG)
    file(APPEND "${props_file}"
      "  if(t MATCHES [==[${T_LONG}]==])\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS [==[${T_LABELS};long]==])\n"
      "  endif()\n")
  endif()
  if(T_ENV)
    file(APPEND "${props_file}"
      "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT [==[${T_ENV}]==])\n")
  endif()
  file(APPEND "${props_file}" "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()

# vyr_fuzz(NAME fuzz_x SRCS ... DEPS ...): a libFuzzer target (only with VYR_FUZZ, clang).
# The whole build is instrumented then, so the libraries under test are linked as they are.
# Its seed corpus is the folder fuzz_corpus_x beside it; ctest runs the corpus once (label
# fuzz) and the target `fuzz_all` builds every fuzz target.
if(VYR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VYR_FUZZ needs clang++ (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz_all)
endif()
function(vyr_fuzz)
  if(NOT VYR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${F_NAME} ${F_SRCS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS} vyr_warnings)
  add_dependencies(fuzz_all ${F_NAME})
  string(REPLACE "fuzz_" "fuzz_corpus_" corpus ${F_NAME})
  add_test(NAME ${F_NAME}_corpus
    COMMAND ${F_NAME} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/${corpus})
  set_tests_properties(${F_NAME}_corpus PROPERTIES LABELS fuzz)
endfunction()
