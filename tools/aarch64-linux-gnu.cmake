# Cross-builds for aarch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), the programs run under qemu-user
# (qemu-user-static): ctest, and test discovery at build time, start each
# test program through qemu with the aarch64 C library's folder as its root
# for the dynamic loader.
# The test command's aarch64 stage builds GoogleTest from Debian's sources
# (the googletest package, /usr/src/googletest) with this file too:
#   cmake -S /usr/src/googletest -B build/gtest -DCMAKE_TOOLCHAIN_FILE=tools/aarch64-linux-gnu.cmake \
#     -DCMAKE_INSTALL_PREFIX=$PWD/build/gtest/prefix && cmake --build build/gtest --target install
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=tools/aarch64-linux-gnu.cmake \
#     -DCMAKE_FIND_ROOT_PATH=$PWD/build/gtest/prefix -DVESPATIL_BUILD_TESTS=ON \
#     -DVESPATIL_BUILD_PYTHON_MODULE=OFF
#   cmake --build build/aarch64 && ctest --test-dir build/aarch64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VESPATIL_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

find_program(VESPATIL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VESPATIL_QEMU_AARCH64};-L;${VESPATIL_AARCH64_SYSROOT}")

# Libraries and packages only for the target, under the aarch64 C library's
# folder and any root given with -DCMAKE_FIND_ROOT_PATH (the prefix of a
# GoogleTest built for aarch64); programs (python3) from the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${VESPATIL_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
