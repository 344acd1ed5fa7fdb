# Generates the configuration header from app.json, the one source of the application's values.
set(KW_APP_CONFIG "${PROJECT_SOURCE_DIR}/app.json" CACHE FILEPATH "The application configuration")
set(KW_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

add_custom_command(
  OUTPUT "${KW_GENERATED_DIR}/app_config.h"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/generate_config.py"
          "${KW_APP_CONFIG}" "${KW_GENERATED_DIR}"
  DEPENDS "${KW_APP_CONFIG}" "${PROJECT_SOURCE_DIR}/cmake/generate_config.py"
  COMMENT "Generating the configuration from app.json"
  VERBATIM)
add_custom_target(app_config_generated DEPENDS "${KW_GENERATED_DIR}/app_config.h")

add_library(app_config INTERFACE)
target_include_directories(app_config INTERFACE "${KW_GENERATED_DIR}")
add_dependencies(app_config app_config_generated)
