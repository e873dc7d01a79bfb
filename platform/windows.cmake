# The Windows form of the platform layer: the real keyboard, and the host's
# support library "PLUGIN.dll" reached through an import library made from
# plugin_dll.def, so that the module names only what the host ships.
set(gathrix_module_dir ${CMAKE_BINARY_DIR}/module)

set(gathrix_plugin_import_lib ${CMAKE_CURRENT_BINARY_DIR}/libplugin_dll.a)
add_custom_command(
  OUTPUT ${gathrix_plugin_import_lib}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_CURRENT_SOURCE_DIR}/plugin_dll.def
          --dllname PLUGIN.dll --output-lib ${gathrix_plugin_import_lib}
  DEPENDS plugin_dll.def
  COMMENT "Making the import library for PLUGIN.dll"
  VERBATIM)
add_custom_target(gathrix_plugin_import DEPENDS ${gathrix_plugin_import_lib})

add_library(gathrix_platform STATIC alt_key_windows.cpp foreign_exception_windows.cpp)
target_link_libraries(gathrix_platform PUBLIC gathrix_platform_headers ${gathrix_plugin_import_lib} user32)
add_dependencies(gathrix_platform gathrix_plugin_import)

# The stand-in "PLUGIN.dll", for running the module where the host is not. It
# lies beside the module, where Windows looks for the module's imports.
add_library(gathrix_plugin_standin SHARED support_library_standin.cpp plugin_standin.def)
target_compile_definitions(gathrix_plugin_standin PRIVATE GATHRIX_STANDIN_DLL)
target_link_libraries(gathrix_plugin_standin PRIVATE gathrix_platform_headers)
target_link_options(gathrix_plugin_standin PRIVATE -Wl,--exclude-all-symbols)
set_target_properties(gathrix_plugin_standin PROPERTIES
  OUTPUT_NAME PLUGIN
  PREFIX ""
  IMPORT_PREFIX "lib"
  RUNTIME_OUTPUT_DIRECTORY ${gathrix_module_dir}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
