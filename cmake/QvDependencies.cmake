# Third-party libraries, found once here so every subsystem links the same targets.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(Freetype REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(Boost REQUIRED)
find_package(Iconv)

pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# The window system's error reports are taken over on X11 (SDL runs on it there),
# and frames go to the window through shared memory where the server takes it.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
# On Wayland frames go to the window's own surface through an EGL window of ours.
pkg_check_modules(WAYLAND_EGL REQUIRED IMPORTED_TARGET wayland-egl wayland-client)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)

if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Tests move the pointer of an X server of their own.
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
endif()
if(QV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
