# Authenticode signing of the Windows files (the executable, the installer and the uninstaller it
# writes), when a certificate is given: a PKCS#12 file and a file holding its password, and an
# RFC 3161 timestamp server if one is named. Each comes from the environment variable of its
# name when that is set at configure time, else from the cache (-D): the password itself never
# passes through CMake, a command line or a log, as osslsigncode reads it from its file.

# kw_sign_after_build(TARGET): the target's file signed in place right after it is linked (call
# it in the target's own directory). A changed certificate setting links it again.
function(kw_sign_after_build target)
  if(KW_SIGN_SETTINGS STREQUAL "")
    return()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${KW_SIGN_SETTINGS}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${KW_BASH}" "${KW_SIGN_SCRIPT}" "${KW_SIGN_SETTINGS}" "$<TARGET_FILE:${target}>"
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()

set(KW_SIGN_SETTINGS "")
if(NOT WIN32)
  return()
endif()

set(KW_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and key")
set(KW_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 file's password")
set(KW_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server (empty: no timestamp)")
foreach(kw_setting KW_SIGN_PKCS12 KW_SIGN_PASSWORD_FILE KW_SIGN_TIMESTAMP_URL)
  if(DEFINED ENV{${kw_setting}})
    set_property(CACHE ${kw_setting} PROPERTY VALUE "$ENV{${kw_setting}}")
  endif()
endforeach()

if(KW_SIGN_PKCS12 STREQUAL "")
  if(NOT KW_SIGN_PASSWORD_FILE STREQUAL "" OR NOT KW_SIGN_TIMESTAMP_URL STREQUAL "")
    message(FATAL_ERROR "KW_SIGN_PASSWORD_FILE or KW_SIGN_TIMESTAMP_URL is set without "
                        "KW_SIGN_PKCS12: set all that signing needs, or none")
  endif()
  message(NOTICE "The Windows files are built unsigned: no certificate was given "
                 "(KW_SIGN_PKCS12, KW_SIGN_PASSWORD_FILE; see docs/signing.md).")
  return()
endif()

find_program(KW_OSSLSIGNCODE osslsigncode)
find_program(KW_BASH bash)
if(NOT KW_OSSLSIGNCODE OR NOT KW_BASH)
  message(FATAL_ERROR "signing needs osslsigncode and bash (scripts/install-deps.sh windows)")
endif()
foreach(kw_setting KW_SIGN_PKCS12 KW_SIGN_PASSWORD_FILE)
  if(NOT IS_ABSOLUTE "${${kw_setting}}" OR NOT EXISTS "${${kw_setting}}"
     OR IS_DIRECTORY "${${kw_setting}}")
    message(FATAL_ERROR "${kw_setting} is not the absolute path of a file: ${${kw_setting}}")
  endif()
endforeach()
# One setting a line in the file the signing script reads.
foreach(kw_value "${KW_SIGN_PKCS12}" "${KW_SIGN_PASSWORD_FILE}" "${KW_SIGN_TIMESTAMP_URL}")
  if(kw_value MATCHES "[\r\n]")
    message(FATAL_ERROR "a signing setting holds a line break: ${kw_value}")
  endif()
endforeach()
# makensis runs its finalize commands through the shell, with these paths in double quotes.
foreach(kw_path "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}" "${KW_BASH}")
  if(kw_path MATCHES "[\"$`\\\\']")
    message(FATAL_ERROR "signing needs a path without quotes, $, ` or \\: ${kw_path}")
  endif()
endforeach()

set(KW_SIGN_SETTINGS "${PROJECT_BINARY_DIR}/signing/settings.txt")
set(kw_settings "${KW_SIGN_PKCS12}\n${KW_SIGN_PASSWORD_FILE}\n${KW_SIGN_TIMESTAMP_URL}\n")
string(APPEND kw_settings "${KW_PRODUCT_NAME}\nhttps://${KW_SITE_HOST}/\n")
# Written only when changed: the signed files depend on it.
set(kw_settings_before "")
if(EXISTS "${KW_SIGN_SETTINGS}")
  file(READ "${KW_SIGN_SETTINGS}" kw_settings_before)
endif()
if(NOT kw_settings STREQUAL kw_settings_before)
  file(WRITE "${KW_SIGN_SETTINGS}" "${kw_settings}")
endif()
set(KW_SIGN_SCRIPT "${PROJECT_SOURCE_DIR}/cmake/sign-windows-file.sh")
# The command that signs the file named after it; for makensis's !finalize and !uninstfinalize.
set(KW_SIGN_SHELL_COMMAND "\"${KW_BASH}\" \"${KW_SIGN_SCRIPT}\" \"${KW_SIGN_SETTINGS}\"")
if(KW_SIGN_TIMESTAMP_URL STREQUAL "")
  message(STATUS "Signing the Windows files with ${KW_SIGN_PKCS12}, without a timestamp")
else()
  message(STATUS "Signing the Windows files with ${KW_SIGN_PKCS12}, timestamped by "
                 "${KW_SIGN_TIMESTAMP_URL}")
endif()
