# Linux on 64-bit ARM (aarch64): servers, and boards such as the Raspberry Pi 3 and later.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)
set(qemu aarch64)
set(PALSQUARES_ARCHIVE_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
