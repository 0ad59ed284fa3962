# The libraries the kit is built on. Included by the build and by the installed
# VelquinConfig.cmake, so a user's project finds them again the same way.
include(CMakeFindDependencyMacro)
set(OpenGL_GL_PREFERENCE GLVND)
find_dependency(OpenGL)
find_dependency(GLUT)
find_dependency(X11)
find_dependency(Freetype)
find_dependency(Threads)
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::VQ_RTAUDIO)
  pkg_check_modules(VQ_RTAUDIO REQUIRED IMPORTED_TARGET GLOBAL rtaudio)
endif()
if(NOT TARGET PkgConfig::VQ_FFMPEG)
  pkg_check_modules(VQ_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL
                    libavformat libavcodec libavdevice libswscale libavutil libswresample)
endif()
if(NOT TARGET PkgConfig::VQ_CAIRO)
  # the SVG and PDF surfaces the drawing is saved through
  pkg_check_modules(VQ_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo cairo-svg cairo-pdf)
endif()
if(NOT TARGET Velquin::FreeImage)
  find_path(VQ_FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
  find_library(VQ_FREEIMAGE_LIBRARY NAMES freeimage REQUIRED)
  add_library(Velquin::FreeImage UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Velquin::FreeImage PROPERTIES
    IMPORTED_LOCATION "${VQ_FREEIMAGE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${VQ_FREEIMAGE_INCLUDE_DIR}")
endif()
