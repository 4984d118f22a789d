# The compiler of every configuration: Debian's Clang 16 with its libstdc++,
# linked by lld (scripts/deps installs both). CMakeLists.txt loads this file
# unless a configuration names a toolchain of its own.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)
