# Install step: writes the desktop entry for the prefix being installed to.
# Exec is a command line, so the program's path is quoted with the desktop
# entry's escapes: first the quoting rule (\ " ` $), then "%" as "%%", then
# the string rule (\), so a prefix with spaces or odd characters still works.
set(program "${CMAKE_INSTALL_PREFIX}/bin/orvanta-tether")
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break; a desktop entry cannot name it")
endif()
string(REPLACE "\\" "\\\\" exec "${program}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" exec "${exec}")
endforeach()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(ORVANTA_DESKTOP_EXEC "\"${exec}\"")
# Staged per prefix: installs into two prefixes may run at the same time.
string(MD5 key "${CMAKE_INSTALL_PREFIX}")
set(staged "${ORVANTA_DESKTOP_STAGE}/${key}/com.orvanta.tether.desktop")
configure_file("${ORVANTA_DESKTOP_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${staged}")
