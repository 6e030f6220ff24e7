# The service session: HTTP transport, API gate, login, settings and logout.
zarvo_add_test(session_transport_test SOURCES session_transport_test.cpp LIBS zarvo_core)
zarvo_add_test(session_test SOURCES session_test.cpp LIBS zarvo_core)
zarvo_add_test(session_limits_test SOURCES session_limits_test.cpp LIBS zarvo_core LABELS slow)
