# Linux on 64-bit RISC-V (riscv64) boards.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(triplet riscv64-linux-gnu)
set(qemu riscv64)
set(PALSQUARES_ARCHIVE_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
