vk_fuzz(fuzz_card SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_card.cpp LIBS vk_card)
