# Linux on 32-bit ARM, ARMv7 with hard float (armhf): older boards.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triplet arm-linux-gnueabihf)
set(qemu arm)
set(PALSQUARES_ARCHIVE_PROCESSOR armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
