# The Windows build: Trawlex_dicom.dll from the same core sources, against
# <windows.h> and Winsock (platform/*.cpp is not compiled in), the Windows
# replay host, and the tests that check the DLL and replay captures under Wine.

# libjpeg (6b API) built by cmake/build-libjpeg-turbo.sh into this prefix.
set(TRAWLEX_JPEG_PREFIX "" CACHE PATH "Prefix holding the static 32-bit Windows libjpeg")
if(TRAWLEX_JPEG_PREFIX)
  set(JPEG_INCLUDE_DIR ${TRAWLEX_JPEG_PREFIX}/include CACHE PATH "" FORCE)
  set(JPEG_LIBRARY ${TRAWLEX_JPEG_PREFIX}/lib/libjpeg.a CACHE FILEPATH "" FORCE)
endif()
find_package(JPEG REQUIRED)

# The dialog resources (settings dialog 101), compiled by windres from UTF-8.
enable_language(RC)
file(GLOB TRAWLEX_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/face/*.rc)

# The system libraries stand in for our layer; everything of the compiler's
# own runtime (libgcc, libstdc++, winpthread) is linked in statically so the
# DLL needs only system DLLs.
set(TRAWLEX_WIN_SYSTEM_LIBS ws2_32 user32 gdi32)
set(TRAWLEX_WIN_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# The platform is <windows.h>. NOMINMAX: it must not turn min and max into
# macros under std::min.
add_library(trawlex_windows INTERFACE)
target_include_directories(trawlex_windows INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_definitions(trawlex_windows INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
set(TRAWLEX_PLATFORM trawlex_windows)
set(TRAWLEX_STAGE_OPTIONS)
include(cmake/stages.cmake)

# The export table is fixed by the .def file.
add_library(Trawlex_dicom SHARED ${TRAWLEX_STAGE_OBJECTS} ${CMAKE_SOURCE_DIR}/face/Trawlex_dicom.def
            ${TRAWLEX_RESOURCES})
set_target_properties(Trawlex_dicom PROPERTIES PREFIX "" OUTPUT_NAME Trawlex_dicom)
target_link_libraries(Trawlex_dicom PRIVATE trawlex_stages ${TRAWLEX_WIN_SYSTEM_LIBS})
target_link_options(Trawlex_dicom PRIVATE ${TRAWLEX_WIN_STATIC_RUNTIME} -Wl,--kill-at -Wl,--no-undefined)

add_subdirectory(host-win)

enable_testing()
add_subdirectory(tests/windows)

# The copy-once floor of the benchmarks (bench/copy_once_plugin.cpp) as a DLL
# with the plug-in's export table, for the ratio under Wine.
add_library(copy_once_plugin SHARED ${CMAKE_SOURCE_DIR}/bench/copy_once_plugin.cpp
            ${CMAKE_SOURCE_DIR}/face/Trawlex_dicom.def)
set_target_properties(copy_once_plugin PROPERTIES PREFIX "" OUTPUT_NAME copy_once_plugin)
target_link_libraries(copy_once_plugin PRIVATE trawlex_windows)
target_link_options(copy_once_plugin PRIVATE ${TRAWLEX_WIN_STATIC_RUNTIME} -Wl,--kill-at -Wl,--no-undefined)
