add_executable(raz-relay ${CMAKE_CURRENT_SOURCE_DIR}/raz_relay.cpp)
target_link_libraries(raz-relay PRIVATE raz_client)
