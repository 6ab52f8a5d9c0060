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
find_library(GIF_LIBRARY gif REQUIRED)
find_path(STB_INCLUDE_DIR stb/stb_image.h PATHS /usr/include REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# Python headers only: the module uses the stable ABI and never links libpython.
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)

# The embedded default font, and the embedded font of last resort for the characters
# neither a text's fonts nor the default font have (symbols, arrows, box drawing).
set(ORVANE_DEFAULT_FONT /usr/share/fonts/truetype/noto/NotoSans-Regular.ttf)
set(ORVANE_FALLBACK_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
