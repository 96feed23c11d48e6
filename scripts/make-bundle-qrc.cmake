# Lists every file of the UI build output in a Qt resource file, each under
# "/bundle/<path inside dist>".
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(content "<RCC>\n  <qresource prefix=\"/bundle\">\n")
foreach(f ${files})
  string(APPEND content "    <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND content "  </qresource>\n</RCC>\n")
file(WRITE ${OUT}.tmp "${content}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
