vk_fuzz(fuzz_barcode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_barcode.cpp LIBS vk_barcode)
