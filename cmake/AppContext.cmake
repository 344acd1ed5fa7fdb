# Generates the application context from app.json, its content folder and its artwork: the
# configuration and package identity, the built-in pages as Brotli streams, the permission set
# and the default window icon. Nothing of it is read at run time.
find_program(KW_BROTLI_PROGRAM brotli REQUIRED)

set(kw_context_outputs
  "${KW_GENERATED_DIR}/app_context.h"
  "${KW_GENERATED_DIR}/app_context.cpp"
  "${KW_GENERATED_DIR}/builtin_pages.cpp")
add_custom_command(
  OUTPUT ${kw_context_outputs}
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/generate_context.py"
          "${KW_APP_CONFIG}" "${KW_GENERATED_DIR}" "${KW_BROTLI_PROGRAM}"
  # The depfile names the content folder's files and the icon, which app.json chooses.
  DEPFILE "${KW_GENERATED_DIR}/app_context.d"
  DEPENDS "${KW_APP_CONFIG}" "${PROJECT_SOURCE_DIR}/cmake/generate_context.py"
          "${PROJECT_SOURCE_DIR}/cmake/generate_config.py"
  COMMENT "Generating the application context from app.json"
  VERBATIM)

add_library(app_context STATIC
  "${KW_GENERATED_DIR}/app_context.cpp"
  "${KW_GENERATED_DIR}/builtin_pages.cpp")
target_include_directories(app_context PUBLIC "${KW_GENERATED_DIR}")
target_link_libraries(app_context PUBLIC shell_api shell_pages shell_permissions PRIVATE kw_warnings)
if(WIN32)
  # The default window icon is read back from the executable's own resources.
  target_link_libraries(app_context PUBLIC shell_win32)
endif()
