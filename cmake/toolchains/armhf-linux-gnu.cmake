# Cross build for 32-bit ARM Linux with hardware floating point (armhf) with Debian's multiarch
# packages.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAVIX_CROSS_TRIPLET arm-linux-gnueabihf)
set(TAVIX_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
