# Turns the page's files into a C++ source that holds them as byte arrays.
#   cmake -DDIST=<folder> -DOUT=<file.cpp> -P embed_page_assets.cmake
# Every file below DIST becomes one entry, named by its path relative to DIST
# with "/" separators; entries are sorted by that name.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name ${files})
  file(READ ${DIST}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  string(APPEND arrays "alignas(8) const unsigned char k${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", {k${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from dist/ by embed_page_assets.cmake; do not edit.
#include \"app/page_assets.h\"

namespace parlowen::app {
namespace {
${arrays}
const EmbeddedFile kFiles[] = {
${entries}    {\"\", {}},
};
}  // namespace

std::span<const EmbeddedFile> embedded_page_files() { return {kFiles, ${index}}; }

}  // namespace parlowen::app
")
# Touch the output only when it changed, so an unchanged page rebuilds nothing.
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
