# Embedded page assets: a host tool compresses every file of the page's build
# output (web/build, made by `npm run build -w web`) into a generated table
# that is compiled into orvanta_core, together with the window icon.
#
# An app without the page opens on "asset not found: /index.html", so the
# configure step refuses to go on without it. Builds that only run the unit
# tests or the benchmark may pass -DOV_ALLOW_NO_PAGE=ON: the table is then empty.
set(OV_WEB_BUILD_DIR "${CMAKE_SOURCE_DIR}/web/build" CACHE PATH "The page's build output to embed")
option(OV_ALLOW_NO_PAGE "Build without the page (for unit-test and benchmark builds; the app shows no page)" OFF)
set(OV_ICON_PNG "${CMAKE_SOURCE_DIR}/icons/32x32.png")

if(NOT EXISTS "${OV_WEB_BUILD_DIR}/index.html")
  if(OV_ALLOW_NO_PAGE)
    message(STATUS "No page build in ${OV_WEB_BUILD_DIR}: the app is built without its page (OV_ALLOW_NO_PAGE)")
  else()
    message(FATAL_ERROR
      "The page's build output ${OV_WEB_BUILD_DIR}/index.html is missing; without it the app opens on "
      "\"asset not found: /index.html\".\n"
      "Build the page first, from the repository root:\n"
      "  npm ci && npm run build -w web\n"
      "then run cmake again. (A build for the unit tests alone may pass -DOV_ALLOW_NO_PAGE=ON.)")
  endif()
endif()

pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

# The file helpers of the native side are compiled in directly: the tool runs
# before the core library, which holds its output, can be built.
add_executable(ov-embed-assets ${CMAKE_SOURCE_DIR}/tools/embed-assets/main.cpp ${CMAKE_SOURCE_DIR}/src/lib/fsutil.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/result.cpp)
target_include_directories(ov-embed-assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ov-embed-assets PRIVATE PkgConfig::BROTLIENC PkgConfig::GDKPIXBUF Threads::Threads)

# Re-globbed at every build, so a page build that adds or removes files (or
# creates web/build for the first time) regenerates the table.
file(GLOB_RECURSE OV_WEB_BUILD_FILES CONFIGURE_DEPENDS "${OV_WEB_BUILD_DIR}/*")

# Brotli at its best quality takes most of a minute on the page's script. Build
# directories that embed the same page may share what was compressed already
# (CI's two builds do): the table comes out the same either way.
set(OV_EMBED_CACHE_DIR "" CACHE PATH "Directory that keeps compressed page files for other builds (empty: none)")

set(OV_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/ov_assets.cpp")
add_custom_command(
  OUTPUT "${OV_ASSETS_CPP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND ov-embed-assets "${OV_ASSETS_CPP}" "${OV_WEB_BUILD_DIR}" "${OV_ICON_PNG}" ${OV_EMBED_CACHE_DIR}
  DEPENDS ov-embed-assets ${OV_WEB_BUILD_FILES} "${OV_ICON_PNG}"
  COMMENT "Embedding the page assets from ${OV_WEB_BUILD_DIR}"
  VERBATIM)
target_sources(orvanta_core PRIVATE "${OV_ASSETS_CPP}")

# A fresh clone without the page build is refused at configure time.
function(ov_assets_attach_tests)
  if(OV_BUILD_TESTS)
    add_test(NAME ConfigureWithoutPage COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}
             -DWORK=${CMAKE_BINARY_DIR}/no-page-check -DGENERATOR=${CMAKE_GENERATOR}
             -P ${CMAKE_SOURCE_DIR}/tests/cmake/no_page_configure.cmake)
    set_tests_properties(ConfigureWithoutPage PROPERTIES TIMEOUT 120)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ov_assets_attach_tests)
