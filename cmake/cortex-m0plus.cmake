# Bare-metal Cortex-M0+ (ARMv6-M, Thumb only, no hardware divide), the
# smallest core a floppy emulator's firmware runs on: Debian's
# gcc-arm-none-eabi with newlib (libnewlib-arm-none-eabi) for memcpy and
# memset, and libstdc++-arm-none-eabi-newlib for the C++ headers the core
# includes. The code runs unchanged on any later Cortex-M; the tests run it
# on the Cortex-M3 of qemu's mps2-an385 board (qemu-system-arm). See
# firmware/CMakeLists.txt and docs/embedding.md.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR armv6-m)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
# A program for the board cannot be linked without its own start-up and
# linker script: the compilers are checked on a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Each function and object in a section of its own, so that the link keeps
# only what a firmware calls. The core uses no exceptions, no RTTI and no
# guarded statics; without them the C++ runtime stays out of the flash.
set(varnolt_cpu_flags "-mcpu=cortex-m0plus -mthumb -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${varnolt_cpu_flags}")
set(CMAKE_CXX_FLAGS_INIT "${varnolt_cpu_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wno-psabi")
set(CMAKE_ASM_FLAGS_INIT "${varnolt_cpu_flags}")
# newlib's small variant; no start files: the firmware brings its own
# vector table and reset handler.
set(CMAKE_EXE_LINKER_FLAGS_INIT "--specs=nano.specs -nostartfiles -Wl,--gc-sections")
unset(varnolt_cpu_flags)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
