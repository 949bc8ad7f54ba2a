vk_fuzz(fuzz_bru SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bru.cpp LIBS vk_badge)
