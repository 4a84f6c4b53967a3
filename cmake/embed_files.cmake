# Turns files into a C++ source that holds them as byte arrays, so that a program serves them from
# itself (no files to install beside it, nothing fetched at run time). Run as a script:
#   cmake -DOUT=gen.cpp -DHEADER=assets.h -DNAMESPACE=ns -DBASE=dir -DFILES=a.html,b.js -P embed_files.cmake
# The source defines g_aEmbedded[] (path from BASE with a leading '/', MIME type, bytes) and
# g_nEmbedded, as HEADER declares them.
string(REPLACE "," ";" FILES "${FILES}")
set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_svg "image/svg+xml")
set(types_png "image/png")

set(body "// Made by cmake/embed_files.cmake from ${BASE}: do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(file ${FILES})
  file(READ "${BASE}/${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  get_filename_component(ext "${file}" LAST_EXT)
  string(SUBSTRING "${ext}" 1 -1 ext)
  if(NOT DEFINED types_${ext})
    message(FATAL_ERROR "embed_files: no MIME type for .${ext} (${file})")
  endif()
  string(APPEND body "const unsigned char s_a${index}[] = {\n    ${bytes}0};\n\n")
  string(APPEND table "    {\"/${file}\", \"${types_${ext}}\", reinterpret_cast<const char*>(s_a${index}), ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EMBEDDED_FILE g_aEmbedded[] = {\n${table}};\nconst std::size_t g_nEmbedded = ${index};\n\n}  // namespace ${NAMESPACE}\n")
# Written only when it changed, so that an unchanged page rebuilds nothing.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL body)
  file(WRITE "${OUT}" "${body}")
endif()
