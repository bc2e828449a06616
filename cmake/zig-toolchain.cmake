# Builds with zig's clang for a glibc-2.17 target, so that the modules run on
# any Linux with glibc 2.17 or later. tools/build_wheels.sh writes the
# wrapper scripts (each calls `zig cc`/`zig c++`/`zig ar` with the target)
# and passes their folder and the target's processor:
#   -DVESPATIL_ZIG_BIN=DIR -DVESPATIL_ZIG_PROCESSOR=x86_64|aarch64
if(NOT VESPATIL_ZIG_BIN OR NOT VESPATIL_ZIG_PROCESSOR)
  message(FATAL_ERROR "zig-toolchain.cmake needs VESPATIL_ZIG_BIN and VESPATIL_ZIG_PROCESSOR")
endif()
# The try-compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESPATIL_ZIG_BIN VESPATIL_ZIG_PROCESSOR)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VESPATIL_ZIG_PROCESSOR})
set(CMAKE_C_COMPILER "${VESPATIL_ZIG_BIN}/cc")
set(CMAKE_CXX_COMPILER "${VESPATIL_ZIG_BIN}/c++")
# The code GCC makes at -O3: zig's driver hands clang -O2 for any -O above
# 1 (-Xclang passes the -O3 on, the last -O wins) and keeps frame pointers.
# Measured with callgrind on the render benchmark (typical corpus), these
# two take the instructions from 1.08x those of the g++ build to 1.03x.
set(CMAKE_C_FLAGS_INIT "-fomit-frame-pointer")
set(CMAKE_CXX_FLAGS_INIT "-fomit-frame-pointer")
set(CMAKE_C_FLAGS_RELEASE_INIT "-Xclang -O3")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Xclang -O3")
# GCC inlines the scanner's small steps (scanner.h) into the readers of other
# files, and the member reads into the flattened object reader; clang's
# inliner, at its -O3 threshold, leaves many of them as calls, and its
# flatten inlines only the calls the flattened function makes itself. A
# threshold of 600 inlines most of the steps: measured with callgrind on
# x86-64 (the benchmark's corpora, one pass each), render takes 0.94x the
# instructions it took and coerce 0.95x (1200 gains nothing more). Not
# measured on aarch64, so there it stays at clang's own. (A build folder
# keeps the flags it was first configured with; tools/build_wheels.sh
# builds in a new one each time.)
if(VESPATIL_ZIG_PROCESSOR STREQUAL "x86_64")
  string(APPEND CMAKE_C_FLAGS_RELEASE_INIT " -mllvm -inline-threshold=600")
  string(APPEND CMAKE_CXX_FLAGS_RELEASE_INIT " -mllvm -inline-threshold=600")
endif()
set(CMAKE_AR "${VESPATIL_ZIG_BIN}/ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${VESPATIL_ZIG_BIN}/ranlib" CACHE FILEPATH "" FORCE)
set(VESPATIL_ZIG ON CACHE BOOL "Built with zig's clang (the release wheels)" FORCE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESPATIL_ZIG_LIBGCC_S)
