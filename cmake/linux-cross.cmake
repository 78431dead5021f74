# Cross-builds for Linux on another processor with Debian's cross g++, and
# runs what it builds there under qemu-user, for the processor, triplet,
# emulator and archive name that the toolchain file including this one sets.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static emulator (qemu-user-static), which runs in an empty root too;
# the programs that load the C library (the tests) find it in the cross
# C library's folder.
find_program(PALSQUARES_EMULATOR qemu-${qemu}-static)
if(NOT PALSQUARES_EMULATOR)
  message(FATAL_ERROR "qemu-${qemu}-static is not installed, and runs what is built: apt-get install qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PALSQUARES_EMULATOR} -L /usr/${triplet})
