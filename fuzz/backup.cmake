vk_fuzz(fuzz_backup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_backup.cpp LIBS vk_manager)
