# Embedded page assets: a host tool compresses every file of the page's build
# output (web/build, made by `npm run build -w web`) into a generated table
# that is compiled into orvanta_core, together with the window icon. Without
# web/build the table is empty and everything still builds.
set(OV_WEB_BUILD_DIR "${CMAKE_SOURCE_DIR}/web/build" CACHE PATH "The page's build output to embed")
set(OV_ICON_PNG "${CMAKE_SOURCE_DIR}/icons/32x32.png")

pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_executable(ov-embed-assets ${CMAKE_SOURCE_DIR}/tools/embed-assets/main.cpp)
target_link_libraries(ov-embed-assets PRIVATE PkgConfig::BROTLIENC PkgConfig::GDKPIXBUF Threads::Threads)

# Re-globbed at every build, so a page build that adds or removes files (or
# creates web/build for the first time) regenerates the table.
file(GLOB_RECURSE OV_WEB_BUILD_FILES CONFIGURE_DEPENDS "${OV_WEB_BUILD_DIR}/*")

set(OV_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/ov_assets.cpp")
add_custom_command(
  OUTPUT "${OV_ASSETS_CPP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND ov-embed-assets "${OV_ASSETS_CPP}" "${OV_WEB_BUILD_DIR}" "${OV_ICON_PNG}"
  DEPENDS ov-embed-assets ${OV_WEB_BUILD_FILES} "${OV_ICON_PNG}"
  COMMENT "Embedding the page assets from ${OV_WEB_BUILD_DIR}"
  VERBATIM)
target_sources(orvanta_core PRIVATE "${OV_ASSETS_CPP}")
