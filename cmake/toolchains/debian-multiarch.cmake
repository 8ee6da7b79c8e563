# Shared part of the cross builds with Debian's multiarch packages. The including toolchain file
# sets CMAKE_SYSTEM_PROCESSOR, TAVIX_CROSS_TRIPLET (the GNU triplet of the compilers and of the
# library directory) and TAVIX_CROSS_QEMU (the qemu-user program that runs its binaries):
# the cross compiler comes from crossbuild-essential-<arch>, the libraries of the foreign
# architecture from /usr/lib/<triplet>, and qemu-user runs the tests (tools/install-deps --arm
# installs them).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVIX_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${TAVIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVIX_CROSS_TRIPLET}-g++)

# Headers and libraries of the foreign architecture only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TAVIX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The loader and C library that qemu uses must be the ones of the multiarch packages, of the
# same version as each other: those under /.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIX_CROSS_QEMU} -L /)
