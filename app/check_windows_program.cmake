# Runs terravo.exe under the emulator as a user would, in one of two cases:
#
#   MODE=no-runtime: a copy of the program alone in a folder, on a machine
#     without the web view runtime. It must print why and exit with 1.
#   MODE=fake: the program next to the fake runtime, whose autopilot plays
#     the page: it loads the front end, fetches a chunk and a batch, then
#     closes the window. The program must exit with 0, and the chunk and the
#     batch must be the bytes terravo-cli.exe writes for them.
#
#   cmake -DMODE=... -DEMULATOR=... -DPROGRAM=terravo.exe -DCLI=terravo-cli.exe
#         -DOUT=<folder> -P check_windows_program.cmake
cmake_minimum_required(VERSION 3.25)

# The world the page asks for, as JSON and as the query parameter.
set(params [[{"seed":"wexa","scale":90,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":28,"redistribution":1.15,"seaLevel":30,"ridges":0.6,"trees":true}]])
set(query "%7B%22seed%22%3A%22wexa%22%2C%22scale%22%3A90%2C%22octaves%22%3A5%2C%22persistence%22%3A0.5%2C%22lacunarity%22%3A2%2C%22amplitude%22%3A28%2C%22redistribution%22%3A1.15%2C%22seaLevel%22%3A30%2C%22ridges%22%3A0.6%2C%22trees%22%3Atrue%7D")

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
unset(ENV{WEBVIEW2_BROWSER_EXECUTABLE_FOLDER})

if(MODE STREQUAL "no-runtime")
  file(COPY "${PROGRAM}" DESTINATION "${OUT}")
  get_filename_component(name "${PROGRAM}" NAME)
  execute_process(COMMAND ${EMULATOR} "${OUT}/${name}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  set(expected "wexa: cannot create window: wexa: the Microsoft Edge WebView2 Runtime is not installed; get it from https://")
  string(FIND "${out}${err}" "${expected}" at)
  if(NOT rc EQUAL 1 OR at EQUAL -1)
    message(FATAL_ERROR "expected exit status 1 and \"${expected}...\"; got ${rc}:\n${out}${err}")
  endif()
  message(STATUS "without the runtime: exit status 1 and the message")
  return()
endif()

if(NOT MODE STREQUAL "fake")
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()

file(WRITE "${OUT}/requests.txt"
  "http://chunk.localhost/3/-2?p=${query}\n"
  "http://chunk.localhost/batch/5/7/4?p=${query}\n")
set(ENV{WEXA_FAKE_WEBVIEW2_AUTOPILOT} "Z:${OUT}")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 180)
if(NOT EXISTS "${OUT}/done")
  message(FATAL_ERROR "the page did not finish (exit status ${rc}):\n${out}${err}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program ended with ${rc} after its window was closed:\n${out}${err}")
endif()

# The front end's document.
file(READ "${OUT}/0.head" head)
file(READ "${OUT}/0.body" document)
string(TOLOWER "${document}" document)
if(NOT head MATCHES "^200 OK" OR NOT head MATCHES "Content-Type: text/html" OR NOT document MATCHES "<html")
  message(FATAL_ERROR "the front end's document was not served:\n${head}")
endif()

# The chunk and the batch, byte for byte.
foreach(case IN ITEMS "1;chunk;3;-2" "2;batch;5;7;4")
  list(POP_FRONT case n kind)
  file(READ "${OUT}/${n}.head" head)
  if(NOT head MATCHES "^200 OK")
    message(FATAL_ERROR "request ${n} failed:\n${head}")
  endif()
  execute_process(COMMAND ${EMULATOR} "${CLI}" ${kind} "${params}" ${case} OUTPUT_FILE "${OUT}/${n}.expected"
                  RESULT_VARIABLE rc TIMEOUT 120)
  string(REPLACE ";" " " case "${kind} ${case}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "terravo-cli ${case} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/${n}.body" "${OUT}/${n}.expected"
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "request ${n} (${case}) differs from terravo-cli")
  endif()
  file(SIZE "${OUT}/${n}.body" size)
  message(STATUS "${case}: ${size} bytes, the same as terravo-cli")
endforeach()
message(STATUS "with the fake runtime: front end and chunks served, window closed, exit status 0")
