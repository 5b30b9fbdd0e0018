# Installs the build into PREFIX and checks what a desktop needs to start Corvelle from its menu
# and hand it tamberlo: links. Run with cmake -DBUILD_DIR=... -DPREFIX=... -P checkinstall.cmake.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

set(entry "${PREFIX}/share/applications/com.tamberlow.Corvelle.desktop")
if(NOT EXISTS "${entry}")
    message(FATAL_ERROR "no desktop entry at ${entry}")
endif()
file(STRINGS "${entry}" exec_line REGEX "^Exec=")
file(STRINGS "${entry}" icon_line REGEX "^Icon=")
file(STRINGS "${entry}" mime_line REGEX "^MimeType=")
string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" program "${exec_line}")
string(REGEX REPLACE "^Icon=" "" icon "${icon_line}")

if(NOT EXISTS "${PREFIX}/bin/${program}" OR IS_DIRECTORY "${PREFIX}/bin/${program}")
    message(FATAL_ERROR "the entry runs \"${program}\", which is not installed in ${PREFIX}/bin")
endif()
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${PREFIX}/bin/${program}" RESOLVED_DEPENDENCIES_VAR deps
    UNRESOLVED_DEPENDENCIES_VAR missing)
if(missing)
    message(FATAL_ERROR "the installed program needs libraries that are not found: ${missing}")
endif()
# Voice input's module, loaded on first use from beside the program (AUDIO_MODULE: its place
# under the prefix).
if(NOT EXISTS "${PREFIX}/${AUDIO_MODULE}")
    message(FATAL_ERROR "voice input's module is not installed at ${PREFIX}/${AUDIO_MODULE}")
endif()
file(GET_RUNTIME_DEPENDENCIES MODULES "${PREFIX}/${AUDIO_MODULE}" RESOLVED_DEPENDENCIES_VAR deps
    UNRESOLVED_DEPENDENCIES_VAR missing)
if(missing)
    message(FATAL_ERROR "voice input's module needs libraries that are not found: ${missing}")
endif()
if(NOT EXISTS "${PREFIX}/share/icons/hicolor/scalable/apps/${icon}.svg")
    message(FATAL_ERROR "the entry's icon \"${icon}\" is not installed")
endif()
if(NOT mime_line MATCHES "[=;]x-scheme-handler/tamberlo(\\\\)?;")
    message(FATAL_ERROR "the entry does not claim tamberlo: links")
endif()
if(NOT EXISTS "${PREFIX}/share/licenses/corvelle/lucide-icons.LICENSE")
    message(FATAL_ERROR "the icon set's licence is not installed")
endif()

execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "error|warning")
    message(FATAL_ERROR "the installed entry does not validate: ${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
