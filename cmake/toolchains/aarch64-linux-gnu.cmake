# Cross build for aarch64 Linux (arm64) with Debian's multiarch packages.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVIX_CROSS_TRIPLET aarch64-linux-gnu)
set(TAVIX_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
