# The add-on's life through its exported entry points, and the add-on folder it ships in.
include(${CMAKE_SOURCE_DIR}/tests/support/stream_server.cmake)
zarvo_add_test(lifecycle_test SOURCES lifecycle_test.cpp LIBS zarvo_host zarvo_stream_server)
add_dependencies(lifecycle_test zarvo_addon)
zarvo_add_test(descriptor_test SOURCES descriptor_test.cpp LIBS zarvo_host)
add_dependencies(descriptor_test zarvo_addon)

# cpack first brings the whole build up to date (its preinstall step), so this stays out of the
# quick and the sanitizer runs.
add_test(NAME addon_package COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR}
  -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/addon_package
  -P ${CMAKE_CURRENT_SOURCE_DIR}/package/check_addon_package.cmake)
set_tests_properties(addon_package PROPERTIES LABELS "package;nosan" TIMEOUT 300)
