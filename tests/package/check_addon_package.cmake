# `cmake --install` and the CPack zip both give one add-on folder pvr.zarvo.tv/ holding the
# library, its descriptor and its settings definition, and nothing else.
# Run as: cmake -DBINARY_DIR=<build dir> -DWORK_DIR=<scratch dir> -P check_addon_package.cmake
set(expected
  pvr.zarvo.tv/addon.xml
  pvr.zarvo.tv/libXBMC_Zarvo.TV.so
  pvr.zarvo.tv/resources/language/English/strings.po
  pvr.zarvo.tv/resources/settings.xml)

function(check_files what actual)
  list(FILTER actual EXCLUDE REGEX "/$")
  list(SORT actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  expected: ${expected}\n  actual:   ${actual}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/installed
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/installed ${WORK_DIR}/installed/*)
check_files("installed folder" "${installed}")

execute_process(COMMAND cpack --config ${BINARY_DIR}/CPackConfig.cmake -B ${WORK_DIR}/package
  RESULT_VARIABLE result OUTPUT_QUIET)
file(GLOB zips ${WORK_DIR}/package/*.zip)
list(LENGTH zips count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made no single zip (${result}): ${zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
check_files("zip" "${listing}")
file(REMOVE_RECURSE ${WORK_DIR})
