# GathrixAuto.8LI: the entry routines, the load hook and the resources in one
# 64-bit DLL that exports ENTRYPOINT and ENTRYPOINT3 and nothing else. It lands
# in build/<preset>/module beside the stand-in "PLUGIN.dll".
if(NOT TARGET gathrix_shell)
  message(STATUS "gathrix_shell is not defined yet: GathrixAuto.8LI is not built")
  return()
endif()

set(gathrix_module_dir ${CMAKE_BINARY_DIR}/module)

# DllMain must be in the DLL itself: from a static library the linker would take
# the C runtime's default instead.
add_library(gathrix_module SHARED
  ${PROJECT_SOURCE_DIR}/platform/load_hook_windows.cpp
  ${PROJECT_SOURCE_DIR}/platform/gathrix_auto.def
  $<TARGET_OBJECTS:gathrix_resource_script>)
target_link_libraries(gathrix_module PRIVATE gathrix_shell gathrix_platform)
# The .def names the exports; the entry routines sit in a static library, so the
# linker is told to fetch them, and nothing is exported on its own accord.
target_link_options(gathrix_module PRIVATE
  -Wl,--undefined=ENTRYPOINT -Wl,--undefined=ENTRYPOINT3 -Wl,--exclude-all-symbols)
set_target_properties(gathrix_module PROPERTIES
  OUTPUT_NAME GathrixAuto
  PREFIX ""
  SUFFIX ".8LI"
  RUNTIME_OUTPUT_DIRECTORY ${gathrix_module_dir}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/module-import)
add_dependencies(gathrix_module gathrix_plugin_standin)
