# Configures the source tree as a fresh clone would be without the page's
# build output: the configure step must refuse, saying how to build the page,
# and must go through when the build opts out with -DOV_ALLOW_NO_PAGE=ON.
#   cmake -DSOURCE=DIR -DWORK=DIR -DGENERATOR=NAME -P no_page_configure.cmake
file(REMOVE_RECURSE "${WORK}")
set(args -S "${SOURCE}" -B "${WORK}/build" -G "${GENERATOR}" "-DOV_WEB_BUILD_DIR=${WORK}/no-page" -DOV_BUILD_TESTS=OFF)

execute_process(COMMAND "${CMAKE_COMMAND}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the configure step went through without a page build:\n${out}")
endif()
# The message is wrapped at spaces: compare with the runs of white space folded.
string(REGEX REPLACE "[ \t\n]+" " " flat "${err}")
foreach(needle "${WORK}/no-page/index.html is missing" "npm ci && npm run build -w web" "OV_ALLOW_NO_PAGE=ON")
  string(FIND "${flat}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the configure step failed without saying \"${needle}\":\n${err}")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" ${args} -DOV_ALLOW_NO_PAGE=ON RESULT_VARIABLE rc ERROR_VARIABLE err
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the configure step with OV_ALLOW_NO_PAGE=ON failed:\n${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
