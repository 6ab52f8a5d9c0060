# System libraries, all from Debian's archive (scripts/install-deps installs them).
# Each becomes an imported target named PkgConfig::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

pkg_check_modules(cairo REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(pixman REQUIRED IMPORTED_TARGET pixman-1)
pkg_check_modules(freetype REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(harfbuzz REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(png REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(jpeg REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(webp REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
pkg_check_modules(tiff REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(rsvg REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(rlottie REQUIRED IMPORTED_TARGET rlottie)
pkg_check_modules(avlibs REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(tbb REQUIRED IMPORTED_TARGET tbb)
pkg_check_modules(mozjs REQUIRED IMPORTED_TARGET mozjs-102)
# pkg-config gives mozjs-102's headers as "-isystem /usr/include/mozjs-102". CMake 3.25's
# FindPkgConfig moves such a directory into the imported target's include directories
# when it runs pkg-config (the first configure) but leaves it among the compile options
# when it reads its cache (every later one): a second configure changed the compile
# command of every file that sees the target, and they were all rebuilt. The target
# gets the directory as an include directory either way (system, being imported).
function(orvane_isystem_as_include_dirs target)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(NOT options)
    return()
  endif()
  set(kept "")
  set(dirs "")
  set(next_is_dir FALSE)
  foreach(option IN LISTS options)
    if(next_is_dir)
      list(APPEND dirs "${option}")
      set(next_is_dir FALSE)
    elseif(option STREQUAL "-isystem")
      set(next_is_dir TRUE)
    elseif(option MATCHES "^-isystem(.+)$")
      list(APPEND dirs "${CMAKE_MATCH_1}")
    else()
      list(APPEND kept "${option}")
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_OPTIONS "${kept}")
  if(dirs)
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${dirs}")
  endif()
endfunction()
orvane_isystem_as_include_dirs(PkgConfig::mozjs)
find_library(GIF_LIBRARY gif REQUIRED)
find_path(STB_INCLUDE_DIR stb/stb_image.h PATHS /usr/include REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# Python headers only: the module uses the stable ABI and never links libpython.
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)

# The embedded default font, and the embedded font of last resort for the characters
# neither a text's fonts nor the default font have (symbols, arrows, box drawing).
set(ORVANE_DEFAULT_FONT /usr/share/fonts/truetype/noto/NotoSans-Regular.ttf)
set(ORVANE_FALLBACK_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
