# Writes a header of constant strings from Lua files, one for each:
# kReadScript from read.lua, ... Run at build time:
#   cmake -DOUTPUT=worker_scripts.h -DSCRIPTS="a.lua;b.lua" -P embed_scripts.cmake
set(header "// Generated from tools/worker/*.lua by embed_scripts.cmake.\n#pragma once\n\n")
string(APPEND header "#include <string_view>\n\nnamespace quillmar {\n")
foreach(lua IN LISTS SCRIPTS)
  get_filename_component(script "${lua}" NAME_WE)
  file(READ "${lua}" text)
  if(text MATCHES "\\)lua\"")
    message(FATAL_ERROR "${lua} holds the text that ends the raw string: )lua\"")
  endif()
  string(SUBSTRING "${script}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${script}" 1 -1 rest)
  string(APPEND header "inline constexpr std::string_view k${first}${rest}Script = R\"lua(${text})lua\";\n")
endforeach()
string(APPEND header "}  // namespace quillmar\n")
file(WRITE "${OUTPUT}" "${header}")
