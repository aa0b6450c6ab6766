# Install step: copies the engine headers that the public headers include
# (listed in QV_HEADER_DEPS, a compiler dependency file) under QV_HEADER_DEST,
# keeping their folders below QV_ENGINE_ROOT.
file(READ "${QV_HEADER_DEPS}" deps)
string(REPLACE "\\\n" " " deps "${deps}")
string(REGEX REPLACE "[ \t\r\n]+" ";" deps "${deps}")
foreach(file IN LISTS deps)
  string(FIND "${file}" "${QV_ENGINE_ROOT}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH relative "${QV_ENGINE_ROOT}" "${file}")
    get_filename_component(folder "${relative}" DIRECTORY)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QV_HEADER_DEST}/${folder}" TYPE FILE
      FILES "${file}")
  endif()
endforeach()
