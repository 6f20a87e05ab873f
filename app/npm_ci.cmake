# Installs the front-end tools with `npm ci` when node_modules is missing or
# older than package-lock.json, and keeps a stamp in the build folder that
# changes only when node_modules did, so that an up-to-date tree rebuilds
# nothing. Run as:
#   cmake -DNPM=<npm> -DSOURCE_DIR=<root> -DSTAMP=<file> -P npm_ci.cmake

cmake_minimum_required(VERSION 3.25)

set(lock "${SOURCE_DIR}/package-lock.json")
# npm writes node_modules/.package-lock.json at the end of every install.
set(installed "${SOURCE_DIR}/node_modules/.package-lock.json")

if(NOT EXISTS "${installed}" OR "${lock}" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the front-end tools (npm ci)")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${status})")
  endif()
  file(TOUCH "${installed}")
endif()

# (IS_NEWER_THAN also holds for equal times: an up-to-date stamp stays as it is.)
if(NOT EXISTS "${STAMP}" OR NOT "${STAMP}" IS_NEWER_THAN "${installed}")
  file(TOUCH "${STAMP}")
endif()
