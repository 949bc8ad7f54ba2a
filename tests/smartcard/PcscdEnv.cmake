# Included by the tests and by the benchmarks, whichever comes first.
add_library(vk_test_pcscd STATIC ${CMAKE_SOURCE_DIR}/tests/smartcard/PcscdEnv.cpp
    ${CMAKE_SOURCE_DIR}/tests/smartcard/PcscdEnv.h)
target_include_directories(vk_test_pcscd PUBLIC ${CMAKE_SOURCE_DIR}/tests/smartcard)
target_link_libraries(vk_test_pcscd PUBLIC Qt6::Core)
target_compile_definitions(vk_test_pcscd PRIVATE VARLISK3_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VARLISK3_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(vk_test_pcscd virtualcard pcsc-wait)
