# cmake -DADDON_DIR=... -DSTAGE_DIR=... -DZIP=... [-DSTRIP=strip] -P make_zip.cmake
# Zips the installed Kodi add-on folder as Kodi expects it: one top folder named after the
# add-on, real files only (the library's version links are not needed), libraries stripped.
get_filename_component(addon_id ${ADDON_DIR} NAME)
file(REMOVE_RECURSE ${STAGE_DIR})
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ADDON_DIR} ${ADDON_DIR}/*)
foreach(f ${files})
  if(IS_SYMLINK ${ADDON_DIR}/${f})
    continue()
  endif()
  get_filename_component(dir ${STAGE_DIR}/${addon_id}/${f} DIRECTORY)
  file(COPY ${ADDON_DIR}/${f} DESTINATION ${dir})
  if(STRIP AND f MATCHES "\\.so(\\.[0-9.]+)?$")
    execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE_DIR}/${addon_id}/${f}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot strip ${f}")
    endif()
  endif()
endforeach()
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${addon_id}
  WORKING_DIRECTORY ${STAGE_DIR} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${ZIP}")
endif()
message(STATUS "Kodi add-on zip: ${ZIP}")
