# The channel catalogue, the guide and their publishing to the host.
zarvo_add_test(catalogue_test SOURCES catalogue_test.cpp LIBS zarvo_core)
zarvo_add_test(guide_test SOURCES guide_test.cpp LIBS zarvo_core)
zarvo_add_test(pvr_text_test SOURCES pvr_text_test.cpp LIBS zarvo_core)
# Publishing goes through the add-on library as the host loads it.
zarvo_add_test(publishing_test SOURCES publishing_test.cpp LIBS zarvo_host)
zarvo_add_test(publishing_threads_test SOURCES publishing_threads_test.cpp LIBS zarvo_host
               LABELS threads)
add_dependencies(publishing_test zarvo_addon)
add_dependencies(publishing_threads_test zarvo_addon)
