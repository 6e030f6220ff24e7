# `cmake --install` and the CPack zip both give one add-on folder pvr.zarvo.tv/ holding the
# library, its descriptor, icon, change log, licence, settings definition and strings, and
# nothing else; the zip's library is stripped.
# Run as: cmake -DBINARY_DIR=<build dir> -DWORK_DIR=<scratch dir> -P check_addon_package.cmake
set(expected
  pvr.zarvo.tv/LICENSE.txt
  pvr.zarvo.tv/addon.xml
  pvr.zarvo.tv/changelog.txt
  pvr.zarvo.tv/icon.png
  pvr.zarvo.tv/libXBMC_Zarvo.TV.so
  pvr.zarvo.tv/resources/language/English/strings.po
  pvr.zarvo.tv/resources/language/Russian/strings.po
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

file(MAKE_DIRECTORY ${WORK_DIR}/unzipped)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${WORK_DIR}/unzipped)
execute_process(COMMAND readelf -S ${WORK_DIR}/unzipped/pvr.zarvo.tv/libXBMC_Zarvo.TV.so
  OUTPUT_VARIABLE sections RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR sections MATCHES "\\.symtab|\\.debug_")
  message(FATAL_ERROR "the zip's library is not stripped (${result}):\n${sections}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
