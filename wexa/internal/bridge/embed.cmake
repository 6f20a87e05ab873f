# Writes a C++ source file that defines wexa::bridge::scriptBody as the text
# of the bridge script. Run as: cmake -DINPUT=bridge.js -DOUTPUT=file.cpp -P embed.cmake
#
# The text is split into raw string literals of at most 8000 bytes (adjacent
# literals are joined by the compiler), which keeps every compiler within its
# limit on the length of a single literal.

cmake_minimum_required(VERSION 3.25)

set(delimiter "wexa_js")
file(READ "${INPUT}" text)

string(REGEX MATCH "[^\t\n\r -~]" nonascii "${text}")
if(NOT nonascii STREQUAL "")
  message(FATAL_ERROR "${INPUT}: only printable ASCII, tabs and line breaks can be embedded")
endif()
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT}: contains the literal delimiter )${delimiter}\"")
endif()
if(NOT text MATCHES "\n$")
  message(FATAL_ERROR "${INPUT}: must end with a line break")
endif()

string(LENGTH "${text}" length)
set(pieces "")
set(offset 0)
while(offset LESS length)
  string(SUBSTRING "${text}" ${offset} 8000 piece)
  string(APPEND pieces "    R\"${delimiter}(${piece})${delimiter}\"\n")
  math(EXPR offset "${offset} + 8000")
endwhile()

get_filename_component(source_name "${INPUT}" NAME)
set(out "// Generated from ${source_name} by embed.cmake. Do not edit.\n")
string(APPEND out "#include \"wexa/internal/bridge/bridge.hpp\"\n\n")
string(APPEND out "namespace wexa::bridge {\n\n")
string(APPEND out "const std::string_view scriptBody =\n${pieces};\n\n")
string(APPEND out "}  // namespace wexa::bridge\n")

# Rewrite only on change, so that an unchanged script compiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if("${previous}" STREQUAL "${out}")
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${out}")
