# Run by `cmake --install` (install(SCRIPT)): writes the desktop entry with the installed program's
# full path in its Exec lines, so the desktop starts the program whether or not the prefix's bin
# folder is on PATH, then registers the entry's "kalto-recorder:" scheme with the desktop's
# database (update-desktop-database) unless the files are staged (DESTDIR) for a package, whose
# own scripts do that on the target machine.
#
# Set before it runs: KALTO_DESKTOP_TEMPLATE (the entry with @KALTO_APP_PROGRAM@ left in),
# KALTO_DESKTOP_NAME (the file name), KALTO_BINDIR and KALTO_DATADIR (relative to the prefix, or
# absolute), KALTO_APP_NAME (the program's file name).

# A path as one Exec argument (the desktop entry rules for the Exec key): quoted when it holds a
# reserved character, with the quoting's own escapes, then the escapes of every string value.
function(kalto_exec_argument path out)
  string(REPLACE "%" "%%" value "${path}")
  if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "`" "\\`" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    string(REPLACE "\\" "\\\\" value "${value}")
    set(value "\"${value}\"")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(kalto_full_path dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

kalto_full_path("${KALTO_BINDIR}" bindir)
kalto_full_path("${KALTO_DATADIR}" datadir)
kalto_exec_argument("${bindir}/${KALTO_APP_NAME}" KALTO_APP_PROGRAM)
set(applications "${datadir}/applications")
set(entry "$ENV{DESTDIR}${applications}/${KALTO_DESKTOP_NAME}")
message(STATUS "Installing: ${entry}")
configure_file("${KALTO_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
find_program(KALTO_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(KALTO_UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${KALTO_UPDATE_DESKTOP_DATABASE}" "${applications}" RESULT_VARIABLE status)
  if(status EQUAL 0)
    message(STATUS "Registered the kalto-recorder: scheme: update-desktop-database ${applications}")
    return()
  endif()
endif()
message(STATUS "Not registered with the desktop's database: run update-desktop-database \"${applications}\" "
               "(package desktop-file-utils) for desktops that read it")
