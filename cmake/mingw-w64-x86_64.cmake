# Cross build of the 64-bit Windows module with mingw-w64, its programs run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(gathrix_mingw x86_64-w64-mingw32)
# The POSIX thread model: its standard library has std::mutex and std::thread,
# which the test framework needs; the thread library is linked in statically.
find_program(CMAKE_C_COMPILER NAMES ${gathrix_mingw}-gcc-posix ${gathrix_mingw}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${gathrix_mingw}-g++-posix ${gathrix_mingw}-g++)
set(CMAKE_RC_COMPILER ${gathrix_mingw}-windres)
set(CMAKE_DLLTOOL ${gathrix_mingw}-dlltool)
set(CMAKE_OBJDUMP ${gathrix_mingw}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${gathrix_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime goes into each binary: the host loads the module
# beside nothing but Windows' DLLs and "PLUGIN.dll".
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Every Windows program of the build, tests and test discovery included, runs
# under Wine in a prefix of the build's own, created on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)

# GoogleTest for Windows: the test framework is built from the source Debian
# ships (googletest) with this same toolchain, once per build folder, and found
# there like any installed package. The toolchain is read again by every
# compiler check and by the nested build itself; neither may start another
# build, so the nested one runs with GATHRIX_GOOGLETEST_BUILD in its
# environment, and compiler checks (which run in scratch folders) are skipped.
set(gathrix_googletest_source /usr/src/googletest)
set(gathrix_googletest_prefix ${CMAKE_BINARY_DIR}/googletest-mingw)
if(NOT DEFINED ENV{GATHRIX_GOOGLETEST_BUILD}
   AND NOT CMAKE_BINARY_DIR MATCHES "/CMakeFiles/(CMakeScratch|CMakeTmp)"
   AND EXISTS ${gathrix_googletest_source}/CMakeLists.txt
   AND NOT EXISTS ${gathrix_googletest_prefix}/lib/libgtest_main.a)
  message(STATUS "Building GoogleTest for Windows into ${gathrix_googletest_prefix}")
  set(gathrix_googletest_build ${CMAKE_BINARY_DIR}/googletest-mingw-build)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env GATHRIX_GOOGLETEST_BUILD=1
            ${CMAKE_COMMAND} -S ${gathrix_googletest_source} -B ${gathrix_googletest_build} -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_FILE}
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${gathrix_googletest_prefix}
            -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
    OUTPUT_QUIET
    RESULT_VARIABLE gathrix_googletest_result)
  if(gathrix_googletest_result EQUAL 0)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env GATHRIX_GOOGLETEST_BUILD=1
              ${CMAKE_COMMAND} --build ${gathrix_googletest_build} --target install
      OUTPUT_QUIET
      RESULT_VARIABLE gathrix_googletest_result)
  endif()
  if(NOT gathrix_googletest_result EQUAL 0)
    message(WARNING "GoogleTest for Windows did not build (${gathrix_googletest_result})")
  endif()
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${gathrix_googletest_prefix})
