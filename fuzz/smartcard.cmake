vk_fuzz(fuzz_personaldata SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_personaldata.cpp LIBS vk_smartcard)
vk_fuzz(fuzz_extendeddata SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_extendeddata.cpp LIBS vk_smartcard)
vk_fuzz(fuzz_cnsreader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cnsreader.cpp LIBS vk_smartcard)
