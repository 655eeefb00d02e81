# Writes pontrel-runtime.pc at install time, for the prefix given then. Its folders are under
# ${prefix}, so that pkg-config --define-prefix can move them, unless they are absolute.
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(dir libdir includedir)
  if(IS_ABSOLUTE "${PONTREL_PC_${dir}}")
    set(pc${dir} "${PONTREL_PC_${dir}}")
  else()
    set(pc${dir} "\${prefix}/${PONTREL_PC_${dir}}")
  endif()
endforeach()
set(version "${PONTREL_PC_VERSION}")
configure_file("${PONTREL_PC_TEMPLATE}" "${PONTREL_PC_OUTPUT}" @ONLY)
